#include "frame/simd_level.h"

#include <atomic>

namespace tobremak {
namespace {

SimdLevel detectSimdLevel()
{
#if defined(__x86_64__)
    // The processor's feature bits, with AVX and AVX-512 counted only when the operating system
    // saves their registers.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        return SimdLevel::avx512;
    }
    if (__builtin_cpu_supports("avx2")) {
        return SimdLevel::avx2;
    }
    return SimdLevel::sse2;
#elif defined(__aarch64__)
    // Advanced SIMD with double lanes is part of every AArch64 processor.
    return SimdLevel::neon;
#else
    return SimdLevel::scalar;
#endif
}

// The detected level, or -1 before the first call. Threads that race on the first call all store
// the same value.
constinit std::atomic<int> detected{-1};

} // namespace

SimdLevel supportedSimdLevel()
{
    int level = detected.load(std::memory_order_relaxed);
    if (level < 0) {
        level = static_cast<int>(detectSimdLevel());
        detected.store(level, std::memory_order_relaxed);
    }
    return static_cast<SimdLevel>(level);
}

const char *simdLevelName(SimdLevel level)
{
    switch (level) {
    case SimdLevel::scalar:
        return "scalar";
#if defined(__x86_64__)
    case SimdLevel::sse2:
        return "sse2";
    case SimdLevel::avx2:
        return "avx2";
    case SimdLevel::avx512:
        return "avx512";
#elif defined(__aarch64__)
    case SimdLevel::neon:
        return "neon";
#endif
    }
    return "unknown";
}

} // namespace tobremak
