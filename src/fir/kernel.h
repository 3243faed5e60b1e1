// Windowed-sinc kernel design for the linear filter kinds.
#pragma once

namespace tobremak {

// Writes the length taps of a low-pass, high-pass, band-pass or band-stop kernel (kind 1-4) into
// coeffs, sampled symmetrically about the centre and windowed by the piecewise-cubic window
// (windowType 0, width set by windowParam) or the sinc window (windowType 1, windowParam unused).
// freq1, freq2 in Hz (freq2 0.0 for kinds 1, 2). Checks nothing: the caller has already validated
// the length (at least 2), the sample rate, the band and the window. Other kinds: no change.
void designFIRKernel(double *coeffs, int length, double sampleRate, double freq1, double freq2,
                     int kind, int windowType, double windowParam);

} // namespace tobremak
