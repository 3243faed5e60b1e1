// The analyser's passes over the frame around the transform, each fused into one sweep and run in
// vector lanes: loading the block with its window, and the magnitudes with their dB values and the
// running mean. Every bit of the frame and of the accumulator is that of the passes run one after
// the other, element by element.
#pragma once

namespace tobremak {

// frame[i] = in[i] * window[i] for i < min(count, size) and 0.0 * window[i] for the rest: the
// block cut or padded with zeros to the frame, then windowed. A count of 0 or less reads nothing.
// frame, window: size doubles; in: count doubles, read (may be the frame itself or overlap it).
void loadWindowed(double *frame, const double *window, int size, const double *in, int count);

// The magnitude step on the Hartley coefficients in frame: bin k = sqrt(H[N-k]^2 + H[k]^2) /
// (sqrt(2) N) for k = 1 .. N/2 - 1 and bin 0 = sqrt(H[0]^2 + H[0]^2) / (sqrt(2) N), written to
// frame[0 .. N/2 - 1]; the upper half keeps H[N/2] .. H[N-1]. With inDB the bins become
// 20 log10(bin / refLevel). With an accumulator, each accumulator[k] then becomes
// (blocks * accumulator[k] + bin) / (blocks + 1.0). Every NaN written to the frame (the upper half
// included) or the accumulator is the canonical NaN. size: N, a power of two of at least 4.
void spectrumStep(double *frame, int size, bool inDB, double refLevel, double *accumulator,
                  double blocks);

} // namespace tobremak
