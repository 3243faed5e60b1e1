// The Kaiser window of the spectrum analyser.
#pragma once

namespace tobremak {

// Fills window[0 .. size - 1] with the symmetric Kaiser window of parameter beta:
// w[i] = I0(beta * sqrt(1 - r * r)) / I0(beta), r running from -1 at i = 0 to +1 at i = size - 1,
// with I0 from a power series of at most 25 terms after the leading 1. size: at least 2 (nothing is
// written when it is 0 or less). The sign of beta does not matter; 0.0 gives all ones.
void kaiserWindow(double *window, int size, double beta);

} // namespace tobremak
