// Every fast kernel forced to one instruction-set level at once: the one place where tests and the
// benchmark reach the kernels' level switches. A level above the supported one gives the supported
// one, so forcing avx512 restores the fastest path everywhere.
#pragma once

#include "fir/fast_convolution.h"
#include "frame/random.h"
#include "frame/simd_level.h"
#include "frame/utility_loops.h"
#include "generators/pink_filter.h"
#include "spectrum/hartley.h"
#include "spectrum/magnitudes.h"

namespace forced {

inline void forceEveryKernel(tobremak::SimdLevel level)
{
    tobremak::forceSimdLevel(level);
    tobremak::forceRandomSimdLevel(level);
    tobremak::forcePinkFilterSimdLevel(level);
    tobremak::forceHartleySimdLevel(level);
    tobremak::forceMagnitudesSimdLevel(level);
    tobremak::forceUtilityLoopsSimdLevel(level);
}

// Forces every kernel to `level` for its scope; the fastest is back afterwards.
class Levels {
  public:
    explicit Levels(tobremak::SimdLevel level) { forceEveryKernel(level); }
    ~Levels() { forceEveryKernel(tobremak::SimdLevel::avx512); }
    Levels(const Levels &) = delete;
    Levels &operator=(const Levels &) = delete;
};

} // namespace forced
