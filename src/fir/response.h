// Magnitude of a filter record's frequency response.
#pragma once

#include <tobremak.h>

namespace tobremak {

// |sum of coeffs[k] e^(-i k w)| at w = 2 pi freq / sampleRate for the linear kinds, 1.0 for the
// rank kinds, 0.0 for a null record or any other kind. Reads kind, length, coeffs and sampleRate
// only.
double responseMagnitude(const TOBREMA_FIR *fir, double freq);

} // namespace tobremak
