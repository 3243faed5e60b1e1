// Running a fast kernel at every instruction-set level this processor has, one at a time.
#pragma once

#include "frame/simd_level.h"

#include <vector>

namespace levels {

// Every level this processor runs, slowest first.
inline std::vector<tobremak::SimdLevel> runnable()
{
    using tobremak::SimdLevel;
    std::vector<SimdLevel> found;
    for (SimdLevel level : {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2, SimdLevel::avx512}) {
        if (static_cast<int>(level) <= static_cast<int>(tobremak::supportedSimdLevel())) {
            found.push_back(level);
        }
    }
    return found;
}

// Forces one level through a kernel's switch for the scope; the fastest is back afterwards
// (forcing the highest level gives the supported one).
template <void (*force)(tobremak::SimdLevel)> class Forced {
public:
    explicit Forced(tobremak::SimdLevel level) { force(level); }
    ~Forced() { force(tobremak::SimdLevel::avx512); }
    Forced(const Forced &) = delete;
    Forced &operator=(const Forced &) = delete;
};

} // namespace levels
