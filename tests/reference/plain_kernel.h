// The windowed-sinc kernel from its defining formulas, tap by tap: the oracle that the library's
// kernel design must match bit for bit.
//
// Tap i of a kernel of N taps sits at the distance x = |i - (N - 1)/2| from the centre (a whole
// number for odd N, a half for even N); the outermost taps are (N - 1)/2 away. The centre tap of an
// odd length takes the kind's centre value and no window; every other tap is the kind's ideal
// response at x times the window at x.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace reference {

// The coefficients of kind 1 (low-pass), 2 (high-pass), 3 (band-pass) or 4 (band-stop); window type
// 0 is the piecewise cubic of width set by windowParam, 1 the sinc window. Any other kind has no
// kernel: all taps 0.0. Frequencies in Hz; freq2 is 0.0 for kinds 1 and 2.
inline std::vector<double> plainKernel(int length, int kind, double sampleRate, double freq1,
                                       double freq2, int windowType, double windowParam)
{
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 6.28318530717958; // 2 pi to 14 decimals, as every angle is formed
    std::vector<double> taps(static_cast<std::size_t>(length), 0.0);
    if (kind < 1 || kind > 4) {
        return taps;
    }
    const double u = freq1 / sampleRate; // edges in cycles per sample
    const double v = freq2 / sampleRate;
    const double centre = (length - 1) * 0.5;
    const double cubicScale = windowParam * 1.5 / centre; // y = 1.5 windowParam outermost
    const double sincScale = pi / centre;                 // c = pi outermost

    for (int i = 0; i < length; ++i) {
        const double x = std::fabs(i - centre);
        double tap;
        if (x == 0.0) {
            tap = kind == 1   ? 2.0 * u
                  : kind == 2 ? 1.0 - 2.0 * u
                  : kind == 3 ? 2.0 * (v - u)
                              : 1.0 - 2.0 * (v - u);
        } else {
            const double pix = x * pi;
            const double a = (x * twoPi) * u;
            const double b = (x * twoPi) * v;
            const double ideal = kind == 1   ? std::sin(a) / pix
                                 : kind == 2 ? (std::sin(pix) - std::sin(a)) / pix
                                 : kind == 3 ? (std::sin(b) - std::sin(a)) / pix
                                             : ((std::sin(pix) - std::sin(b)) + std::sin(a)) / pix;
            double window;
            if (windowType == 0) {
                // Powers first, then the terms, summed left to right; the pieces meet at 0.75.
                const double y = cubicScale * x;
                const double y2 = y * y;
                const double y3 = y2 * y;
                window = y <= 0.75 ? ((0.99938 + 0.041186 * y) - 1.637363 * y2) + 0.828217 * y3
                                   : ((1.496611 - 1.701521 * y) + 0.372793 * y2) + 0.0650621 * y3;
            } else {
                const double c = sincScale * x;
                window = std::fabs(std::sin(c) / c);
            }
            tap = ideal * window;
        }
        taps[static_cast<std::size_t>(i)] = tap;
    }
    return taps;
}

} // namespace reference
