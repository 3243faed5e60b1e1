// Running the fast kernels at every instruction-set level this processor has, one at a time.
#pragma once

#include "frame/simd_level.h"
#include "seams/simd_override.h"

#include <vector>

namespace levels {

// Every level this processor runs, slowest first.
inline std::vector<tobremak::SimdLevel> runnable()
{
    std::vector<tobremak::SimdLevel> found;
    for (tobremak::SimdLevel level : tobremak::kSimdLevels) {
        if (static_cast<int>(level) <= static_cast<int>(tobremak::supportedSimdLevel())) {
            found.push_back(level);
        }
    }
    return found;
}

// Forces one level on every kernel for the scope; the supported level is back afterwards.
class Forced {
  public:
    explicit Forced(tobremak::SimdLevel level) { tobremak::seams::forceSimdLevel(level); }
    ~Forced() { tobremak::seams::restoreSimdLevel(); }
    Forced(const Forced &) = delete;
    Forced &operator=(const Forced &) = delete;
};

} // namespace levels
