// The noise generators' kernels, the block draw and the pink filter, forced to one instruction-set
// level for a scope; the fastest is back afterwards.
#pragma once

#include "frame/random.h"
#include "generators/pink_filter.h"

namespace noise_levels {

class Forced {
  public:
    explicit Forced(tobremak::SimdLevel level) { force(level); }
    ~Forced() { force(tobremak::SimdLevel::avx512); }
    Forced(const Forced &) = delete;
    Forced &operator=(const Forced &) = delete;

  private:
    static void force(tobremak::SimdLevel level)
    {
        tobremak::forceRandomSimdLevel(level);
        tobremak::forcePinkFilterSimdLevel(level);
    }
};

} // namespace noise_levels
