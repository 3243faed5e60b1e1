// Windowed-sinc design: the ideal impulse response of the kind, sampled at the tap distances from
// the centre, times the window. The left half is computed from the centre outwards and then
// mirrored, so every kernel is exactly symmetric.
#include "fir/kernel.h"

#include "fir/kinds.h"
#include "frame/angles.h"

#include <tobremak.h>

#include <cmath>

namespace tobremak {
namespace {

// Piecewise-cubic window at y = r * x; the pieces meet at 0.75 (not quite continuously). Powers
// first, then the terms, summed left to right: other groupings give other bits.
double cubicWindow(double y)
{
    const double y2 = y * y;
    const double y3 = y2 * y;
    if (y <= 0.75) {
        return ((0.99938 + 0.041186 * y) - 1.637363 * y2) + 0.828217 * y3;
    }
    return ((1.496611 - 1.701521 * y) + 0.372793 * y2) + 0.0650621 * y3;
}

// Ideal response of the kind at distance x from the centre. sin(pi x) is evaluated as it stands,
// also at whole x where it is only rounding noise: the kernels keep that noise.
double idealTap(int kind, double x, double u, double v)
{
    const double pix = x * kPi;
    const double a = (x * kTwoPi) * u;
    const double b = (x * kTwoPi) * v;
    switch (kind) {
    case TOBREMA_LOWPASS:
        return std::sin(a) / pix;
    case TOBREMA_HIGHPASS:
        return (std::sin(pix) - std::sin(a)) / pix;
    case TOBREMA_BANDPASS:
        return (std::sin(b) - std::sin(a)) / pix;
    default: // TOBREMA_BANDSTOP
        return ((std::sin(pix) - std::sin(b)) + std::sin(a)) / pix;
    }
}

// Centre tap of an odd length, not windowed.
double centreTap(int kind, double u, double v)
{
    switch (kind) {
    case TOBREMA_LOWPASS:
        return 2.0 * u;
    case TOBREMA_HIGHPASS:
        return 1.0 - 2.0 * u;
    case TOBREMA_BANDPASS:
        return 2.0 * (v - u);
    default: // TOBREMA_BANDSTOP
        return 1.0 - 2.0 * (v - u);
    }
}

} // namespace

void designFIRKernel(double *coeffs, int length, double sampleRate, double freq1, double freq2,
                     int kind, int windowType, double windowParam)
{
    if (!isLinearKind(kind)) {
        return; // the rank kinds have no kernel
    }
    const double u = freq1 / sampleRate; // edges in cycles per sample
    const double v = freq2 / sampleRate;
    const int half = length / 2;
    const int odd = length - 2 * half;
    // Taps sit at whole distances from the centre for odd lengths, at halves for even ones.
    const double offset = (1 - odd) * 0.5;
    const double outermost = half - offset;
    const double cubicScale = windowParam * 1.5 / outermost; // y = 1.5 * windowParam outermost
    const double sincScale = kPi / outermost;                // c = pi outermost

    if (odd != 0) {
        coeffs[half] = centreTap(kind, u, v);
    }
    for (int tap = 1; tap <= half; ++tap) {
        const double x = tap - offset;
        const double ideal = idealTap(kind, x, u, v);
        double window;
        if (windowType == TOBREMA_WINDOW_CUBIC) {
            window = cubicWindow(cubicScale * x);
        } else {
            const double c = sincScale * x;
            window = std::fabs(std::sin(c) / c);
        }
        coeffs[half - tap] = ideal * window;
    }
    for (int i = 0; i < half; ++i) {
        coeffs[length - 1 - i] = coeffs[i];
    }
}

} // namespace tobremak
