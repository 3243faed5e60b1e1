// Magnitude of a filter record's frequency response.
#pragma once

#include <tobremak.h>

namespace tobremak {

// |sum of coeffs[k] e^(-i k w)| at w = 2 pi freq / sampleRate for the linear kinds, 1.0 for the
// rank kinds, 0.0 for a null record or any other kind. Reads kind, length, coeffs and sampleRate
// only.
double responseMagnitude(const TOBREMA_FIR *fir, double freq);

// 20 log10 of responseMagnitude, or -1000.0 where the magnitude is exactly 0.0 (a null record, a
// released one, or a response that cancels exactly).
double responseDecibels(const TOBREMA_FIR *fir, double freq);

} // namespace tobremak
