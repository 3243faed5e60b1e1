// The vector instruction sets the library's fast kernels are built for, the one this processor
// runs, and the switch through which tests and the benchmark make a kernel run a lower one.
#pragma once

#include <atomic>

namespace tobremak {

// Slowest first. scalar runs a kernel's vector code one lane wide; sse2 is the x86-64 baseline.
enum class InstructionSet { scalar, sse2, avx2, avx512 };

// The fastest set this processor and its operating system run, detected on first use.
InstructionSet supportedInstructionSet();

// "scalar", "sse2", "avx2" or "avx512".
const char *instructionSetName(InstructionSet set);

// The instruction set one kernel runs: the supported one unless a lower one has been forced. A
// kernel reads it once per call, so a call runs one set from start to end even while another thread
// forces a different one.
class InstructionSetSwitch {
public:
    constexpr InstructionSetSwitch() = default;

    InstructionSet active() const
    {
        const int forced = forced_.load(std::memory_order_relaxed);
        return forced < 0 ? supportedInstructionSet() : static_cast<InstructionSet>(forced);
    }

    // Asking for a set the processor lacks gives the supported one, so forcing avx512 restores the
    // fastest path on every machine.
    void force(InstructionSet set)
    {
        const InstructionSet supported = supportedInstructionSet();
        const InstructionSet used =
            static_cast<int>(set) < static_cast<int>(supported) ? set : supported;
        forced_.store(static_cast<int>(used), std::memory_order_relaxed);
    }

private:
    std::atomic<int> forced_{-1}; // -1: nothing forced
};

} // namespace tobremak
