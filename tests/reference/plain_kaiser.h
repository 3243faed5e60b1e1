// The Kaiser window from its defining formula, point by point: the oracle that the library's window
// must match bit for bit.
//
// w[i] = I0(beta * sqrt(1 - r * r)) / I0(beta), r = (2i - (N - 1)) / (N - 1), with I0 from its
// power series I0(2a) = sum over k >= 0 of (a^k / k!)^2. The series stops after the first squared
// term below 1e-8 of the sum that holds it, and after the term k = 25 at the latest.
#pragma once

#include <cmath>

namespace reference {

// I0(2 * halfArgument). Each term a^k / k! is the previous one times a / k, the quotient first.
inline double plainBesselSeries(double halfArgument)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 25; ++k) {
        term = (halfArgument / static_cast<double>(k)) * term;
        sum = sum + term * term;
        if (sum * 1e-8 - term * term > 0.0) {
            break;
        }
    }
    return sum;
}

inline void plainKaiserWindow(double *window, int size, double beta)
{
    const double normaliser = plainBesselSeries(beta * 0.5);
    const double span = static_cast<double>(size - 1);
    for (int i = 0; i < size; ++i) {
        // 2i - (N - 1) is a whole number, exact in a double.
        const double r = (2.0 * static_cast<double>(i) - span) / span;
        window[i] = plainBesselSeries(std::sqrt(1.0 - r * r) * (beta * 0.5)) / normaliser;
    }
}

} // namespace reference
