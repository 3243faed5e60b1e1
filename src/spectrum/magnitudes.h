// The analyser's pass over the frame after the transform, fused into one sweep and run in vector
// lanes: the magnitudes with their dB values and the running mean. Every bit of the frame and of
// the accumulator is that of the passes run one after the other, element by element.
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

} // namespace tobremak
