// The frequency response of a kernel from the defining sum of its transform: the oracle that the
// library's response must match bit for bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace reference {

// |sum over k of taps[k] e^(-i k w)| with w = 2 pi freq / sampleRate in radians per sample: the
// real and imaginary parts summed from k = 0 up, each angle k w formed on its own, never
// accumulated.
inline double plainResponse(const std::vector<double> &taps, double sampleRate, double freq)
{
    constexpr double twoPi = 6.28318530717958; // 2 pi to 14 decimals, as every angle is formed
    const double w = (twoPi * freq) / sampleRate;
    double re = taps[0];
    double im = 0.0;
    for (std::size_t k = 1; k < taps.size(); ++k) {
        const double angle = static_cast<double>(k) * w;
        re = re + taps[k] * std::cos(angle);
        im = im + (-taps[k]) * std::sin(angle);
    }
    return std::sqrt(re * re + im * im);
}

// The same in dB; an exact zero gives -1000.0.
inline double plainResponseDB(const std::vector<double> &taps, double sampleRate, double freq)
{
    const double magnitude = plainResponse(taps, sampleRate, freq);
    return magnitude == 0.0 ? -1000.0 : 20.0 * std::log10(magnitude);
}

} // namespace reference
