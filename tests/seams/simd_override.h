// Forcing the instruction-set level of every kernel at once, for tests, fuzz targets and the
// benchmark. Part of the test-only object library tobremak_test_seams, whose activeSimdLevel takes
// the place of the library's.
#pragma once

#include "frame/simd_level.h"

namespace tobremak::seams {

// Makes every kernel run `level`, or the supported level when the processor lacks it. Safe while
// other threads run kernels: each call of a kernel runs one level or the other from start to end.
void forceSimdLevel(SimdLevel level);

// Back to the supported level.
void restoreSimdLevel();

} // namespace tobremak::seams
