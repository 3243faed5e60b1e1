// The block convolution routine installed for every linear filter of the process.
#pragma once

#include <tobremak.h>

namespace tobremak {

// The default TOBREMA_FIRRoutine: for each input sample, store it at history[pos], advance pos to
// the oldest sample, then sum history × coeffs from the oldest sample (coeffs[length - 1]) to the
// newest (coeffs[0]), starting at 0.0, a NaN sum written as the canonical NaN. Returns the new pos.
// in may equal out.
int defaultFIRRoutine(const double *coeffs, double *history, double *out, const double *in,
                      int length, int count, int pos);

// The routine installed for the whole process; read once per filtered block.
TOBREMA_FIRRoutine installedFIRRoutine();

} // namespace tobremak
