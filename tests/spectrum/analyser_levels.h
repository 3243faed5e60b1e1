// The analyser's kernels, the transform and the fused passes around it, forced to one
// instruction-set level for a scope; the fastest is back afterwards.
#pragma once

#include "spectrum/hartley.h"
#include "spectrum/magnitudes.h"

namespace analyser_levels {

class Forced {
  public:
    explicit Forced(tobremak::SimdLevel level) { force(level); }
    ~Forced() { force(tobremak::SimdLevel::avx512); }
    Forced(const Forced &) = delete;
    Forced &operator=(const Forced &) = delete;

  private:
    static void force(tobremak::SimdLevel level)
    {
        tobremak::forceHartleySimdLevel(level);
        tobremak::forceMagnitudesSimdLevel(level);
    }
};

} // namespace analyser_levels
