// Kaiser window from a truncated power series of the modified Bessel function I0.
#include "spectrum/kaiser.h"

#include <cmath>

namespace tobremak {
namespace {

// I0(2a) = sum over k >= 0 of (a^k / k!)^2, summed until the newest squared term falls below 1e-8
// of the sum that already holds it, and never past k = 25. The cap decides only for beta above
// about 20, where the series is then cut short for the normaliser and the points alike.
double besselSeries(double a)
{
    double sum = 1.0;
    double term = 1.0;
    double k = 1.0;
    for (;;) {
        term = (a / k) * term;
        sum = sum + term * term;
        if (sum * 1e-8 - term * term > 0.0) {
            break;
        }
        k = k + 1.0;
        if (k > 25.0) {
            break;
        }
    }
    return sum;
}

} // namespace

void kaiserWindow(double *window, int size, double beta)
{
    const double normaliser = besselSeries(beta * 0.5); // I0(beta)
    if (size <= 0) {
        return;
    }
    // x runs through the half-integers (1 - N)/2 .. (N - 1)/2 by repeated addition, which takes the
    // same magnitudes from both ends: r * r and so the window are exactly symmetric.
    double x = static_cast<double>(1 - size) * 0.5;
    const double halfBeta = beta * 0.5;
    const double span = static_cast<double>(size - 1);
    for (int i = 0; i < size; ++i) {
        const double r = (x + x) / span;
        const double a = std::sqrt(1.0 - r * r) * halfBeta;
        window[i] = besselSeries(a) / normaliser;
        x = x + 1.0;
    }
}

} // namespace tobremak
