// The analyser's bins from the Hartley coefficients of the windowed block, in vector lanes: the
// magnitudes with their dB values and the running mean. Below 1024 points they come from a sweep
// over the frame after the transform; from 1024 on, out of the transform's last stage, with a full
// block in the second-level cache read by the bit reversal itself, window and all. Every bit of the
// frame and of the accumulator is that of the passes run one after the other, element by element.
#pragma once

namespace tobremak {

// The magnitude step on the Hartley coefficients in frame: bin k = sqrt(H[N-k]^2 + H[k]^2) /
// (sqrt(2) N) for k = 1 .. N/2 - 1 and bin 0 = sqrt(H[0]^2 + H[0]^2) / (sqrt(2) N), written to
// frame[0 .. N/2 - 1]; the upper half keeps H[N/2] .. H[N-1]. With inDB the bins become
// 20 log10(bin / refLevel). With an accumulator, each accumulator[k] then becomes
// (blocks * accumulator[k] + bin) / (blocks + 1.0). Every NaN written to the frame (the upper half
// included) or the accumulator is the canonical NaN. size: N, a power of two of at least 4.
void spectrumStep(double *frame, int size, bool inDB, double refLevel, double *accumulator,
                  double blocks);

// Whether their bit reversal can read a block of `count` samples at `in` for a frame of `size` =
// 2^log2Size doubles: a block of at least size samples, apart from the frame (no element in
// common), for a frame that stays in the second-level cache with its window and the block (1024 to
// 16384 points).
bool readsWholeBlock(const double *frame, int size, int log2Size, const double *in, int count);

// frame = the Hartley transform of in[i] * window[i] (i < size; in: size doubles, read), or of the
// frame itself when in is null (the frame then holds the windowed block), followed by the linear
// magnitude step and the running mean: frame[0 .. size/2 - 1] holds the bins, the upper half
// H[size/2 .. size-1], and each accumulator[k] (k < size/2) becomes
// (blocks * accumulator[k] + bin) / (blocks + 1.0); a null accumulator takes no mean. The
// transform of 2^log2Size points must have stages beyond its cached chunks (the analyser's
// binsFromLastStage).
void windowedLinearSpectrum(double *frame, const double *window, int size, int log2Size,
                            const double *in, double *accumulator, double blocks);

// The same in dB: each bin becomes 20 log10(bin / refLevel) before it enters the mean.
void windowedDecibelSpectrum(double *frame, const double *window, int size, int log2Size,
                             const double *in, double refLevel, double *accumulator, double blocks);

} // namespace tobremak
