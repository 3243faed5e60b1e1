// The analyser's whole-block path: a block of at least N samples goes through the load, the window
// and the transform in fewer passes over the frame, and its magnitudes come out of the transform's
// last stage. Every bit of the frame and of the accumulator is that of the passes
// run one after the other, element by element.
#pragma once

namespace tobremak {

// Whether the whole-block routines take a block of `count` samples at `in` for a frame of `size`
// = 2^log2Size doubles: a block of at least size samples, apart from the frame (no element in
// common), and a transform large enough to have stages beyond its cached chunks and small enough
// to stay in the second-level cache (1024 to 16384 points).
bool takesWholeBlock(const double *frame, int size, int log2Size, const double *in, int count);

// frame = the Hartley transform of in[i] * window[i] (i < size; in: size doubles, read), then the
// linear magnitude step and the running mean: frame[0 .. size/2 - 1] holds the bins, the upper
// half H[size/2 .. size-1], and each accumulator[k] (k < size/2) becomes
// (blocks * accumulator[k] + bin) / (blocks + 1.0).
void windowedLinearSpectrum(double *frame, const double *window, int size, int log2Size,
                            const double *in, double *accumulator, double blocks);

// The same in dB: each bin becomes 20 log10(bin / refLevel) before it enters the mean.
void windowedDecibelSpectrum(double *frame, const double *window, int size, int log2Size,
                             const double *in, double refLevel, double *accumulator, double blocks);

} // namespace tobremak
