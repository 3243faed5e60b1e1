// The block convolution of the linear filter kinds, vectorised across output samples.
//
// convolveBlock has the contract of a TOBREMA_FIRRoutine and gives, bit for bit, the results of the
// direct form over the ring: store the sample, advance, then sum from the oldest sample to the
// newest, starting at 0.0, coeffs[length - 1] first. Each vector lane computes one output and adds
// its products in exactly that order, so no output changes by a bit, except that every NaN output
// is the canonical quiet NaN (frame/canonical_nan.h), whichever NaN the direct form's additions
// leave; the returned position and the ring contents are those of the direct form too.
#pragma once

namespace tobremak {

// Leaves the ring as convolveBlock leaves it after a block, without computing any output: of the
// count samples of in only the last min(count, length) are kept, sample i at history[(pos + i) mod
// length]. Returns the new write position, (pos + count) mod length; count >= 0.
int storeBlock(double *history, const double *in, int length, int count, int pos);

// One block of the direct-form convolution: for each of the count samples of in, store it at
// history[pos], advance pos modulo length and write to out the sum over the ring, oldest sample
// first. coeffs: length doubles, read; history: length doubles, read and written; out: count
// doubles, written; in: count doubles, read (may equal out; other overlaps are not supported).
// Returns the new write position; a count of 0 or less touches nothing and returns pos. Runs the
// active instruction-set level; at the scalar level the same tiled loop runs one output per lane.
int convolveBlock(const double *coeffs, double *history, double *out, const double *in, int length,
                  int count, int pos);

} // namespace tobremak
