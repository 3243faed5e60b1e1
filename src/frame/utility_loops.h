// The block utilities' loops in vector lanes: each output is the one operation of the plain loop on
// its own input (a product, a comparison and choice, a cleared sign bit, a move), so every bit is
// that of the plain loop. Blocks that overlap other than exactly (out equal to in) run the plain
// loop itself, whose order of reads and writes then decides the result; so does Reverse in place.
#pragma once

#include "frame/simd_level.h"

namespace tobremak {

// out[i] = gain * in[i].
void scaleBlock(double gain, double *out, const double *in, int count);

// out[i] = in[count - 1 - i].
void reverseBlock(double *out, const double *in, int count);

// out[i] = in[i] < 0.0 ? 0.0 : in[i].
void halfWaveBlock(double *out, const double *in, int count);

// out[i] = |in[i]|.
void fullWaveBlock(double *out, const double *in, int count);

// The level the loops use now: the supported one unless a lower one was forced.
SimdLevel utilityLoopsSimdLevel();

// Makes the loops use `level`, or the supported level when the processor lacks it. For tests and
// the benchmark.
void forceUtilityLoopsSimdLevel(SimdLevel level);

} // namespace tobremak
