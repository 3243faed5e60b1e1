#include "frame/instruction_set.h"

namespace tobremak {
namespace {

InstructionSet detectInstructionSet()
{
#if defined(__x86_64__)
    // The processor's feature bits, with AVX and AVX-512 counted only when the operating system
    // saves their registers.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        return InstructionSet::avx512;
    }
    if (__builtin_cpu_supports("avx2")) {
        return InstructionSet::avx2;
    }
    return InstructionSet::sse2;
#else
    return InstructionSet::scalar;
#endif
}

// The detected set, or -1 before the first call. Threads that race on the first call all store
// the same value.
constinit std::atomic<int> detected{-1};

} // namespace

InstructionSet supportedInstructionSet()
{
    int set = detected.load(std::memory_order_relaxed);
    if (set < 0) {
        set = static_cast<int>(detectInstructionSet());
        detected.store(set, std::memory_order_relaxed);
    }
    return static_cast<InstructionSet>(set);
}

const char *instructionSetName(InstructionSet set)
{
    switch (set) {
    case InstructionSet::scalar:
        return "scalar";
    case InstructionSet::sse2:
        return "sse2";
    case InstructionSet::avx2:
        return "avx2";
    case InstructionSet::avx512:
        return "avx512";
    }
    return "unknown";
}

} // namespace tobremak
