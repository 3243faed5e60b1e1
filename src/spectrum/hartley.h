// The fast Hartley transform of the spectrum analyser.
#pragma once

namespace tobremak {

// Replaces data[0 .. size - 1] in place by its unnormalised discrete Hartley transform
// H[k] = sum over n of x[n] * (cos(2 pi n k / size) + sin(2 pi n k / size)).
// size: a power of two, at least 2; log2Size: its base-2 logarithm (the caller keeps it).
// Needs no workspace on the heap and no table; calls cos and sin once each per stage after the
// second. Every output is, bit for bit, that of the radix-2 algorithm run step by step, at every
// instruction-set level.
void fhtTransform(double *data, int size, int log2Size);

} // namespace tobremak
