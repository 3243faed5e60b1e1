// The block utilities' loops in vector lanes: each output is the one operation of the plain loop on
// its own input (a product, a comparison and choice, a cleared sign bit, a move), so every bit is
// that of the plain loop; a product that is a NaN is the canonical one. Blocks that overlap other
// than exactly (out equal to in) run the plain loop itself, whose order of reads and writes then
// decides the result; so does Reverse in place.
#pragma once

namespace tobremak {

// out[i] = gain * in[i], a NaN product written as the canonical NaN.
void scaleBlock(double gain, double *out, const double *in, int count);

// out[i] = in[count - 1 - i].
void reverseBlock(double *out, const double *in, int count);

// out[i] = in[i] < 0.0 ? 0.0 : in[i].
void halfWaveBlock(double *out, const double *in, int count);

// out[i] = |in[i]|.
void fullWaveBlock(double *out, const double *in, int count);

} // namespace tobremak
