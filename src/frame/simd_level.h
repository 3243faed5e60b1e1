// The instruction-set levels the library's fast kernels are compiled for, the one this processor
// runs, and the switch through which tests and the benchmark make a kernel run a lower one.
#pragma once

#include <atomic>

namespace tobremak {

// Slowest first. scalar runs a kernel's vector code one lane wide; sse2 is the x86-64 baseline.
enum class SimdLevel { scalar, sse2, avx2, avx512 };

// The fastest level this processor and its operating system run, detected on first use.
SimdLevel supportedSimdLevel();

// "scalar", "sse2", "avx2" or "avx512".
const char *simdLevelName(SimdLevel level);

// The level one kernel runs: the supported one unless a lower one has been forced. A kernel reads
// it once per call, so a call runs one level from start to end even while another thread forces a
// different one.
class SimdLevelSwitch {
public:
    constexpr SimdLevelSwitch() = default;

    SimdLevel active() const
    {
        const int forced = forced_.load(std::memory_order_relaxed);
        return forced < 0 ? supportedSimdLevel() : static_cast<SimdLevel>(forced);
    }

    // Asking for a level the processor lacks gives the supported one, so forcing avx512 restores
    // the fastest path on every machine.
    void force(SimdLevel level)
    {
        const SimdLevel supported = supportedSimdLevel();
        const SimdLevel used =
            static_cast<int>(level) < static_cast<int>(supported) ? level : supported;
        forced_.store(static_cast<int>(used), std::memory_order_relaxed);
    }

private:
    std::atomic<int> forced_{-1}; // -1: nothing forced
};

} // namespace tobremak
