// The analyser's block step written out pass by pass: the oracle that the library's analyser must
// match bit for bit, in the tests and side by side in the benchmark. It works on a set-up record
// (its window, reference level, accumulator and block count) and uses the plain transform.
#pragma once

#include "reference/plain_canonical_nan.h"
#include "reference/plain_hartley.h"

#include <tobremak.h>

#include <cmath>
#include <limits>

namespace reference {

// One bin: sqrt(upper^2 + lower^2) / scale. When the sum of squares overflows or is below the
// smallest normal double, the same from the coefficients scaled by 2^-600 or 2^600, the result
// scaled back.
inline double plainBin(double upper, double lower, double scale)
{
    const double sum = upper * upper + lower * lower;
    int exponent = 0;
    if (sum > std::numeric_limits<double>::max()) {
        exponent = -600;
    } else if (sum < std::numeric_limits<double>::min()) {
        exponent = 600;
    } else {
        return std::sqrt(sum) / scale;
    }
    const double u = std::ldexp(upper, exponent);
    const double l = std::ldexp(lower, exponent);
    return std::ldexp(std::sqrt(u * u + l * l) / scale, -exponent);
}

inline void plainAnalyse(TOBREMA_FHT *fht, const double *in, int count)
{
    const int size = fht->size;
    double *frame = fht->frame;
    // Load: the block, cut or padded with zeros to N.
    for (int i = 0; i < size; ++i) {
        frame[i] = i < count ? in[i] : 0.0;
    }
    // Window.
    for (int i = 0; i < size; ++i) {
        frame[i] = frame[i] * fht->window[i];
    }
    plainFhtTransform(frame, size, fht->log2Size);
    // Magnitudes |X[k]| / N, bin 0 its own partner.
    const double scale = std::sqrt(2.0) * static_cast<double>(size);
    frame[0] = plainBin(frame[0], frame[0], scale);
    for (int k = 1; k < size / 2; ++k) {
        frame[k] = plainBin(frame[size - k], frame[k], scale);
    }
    if (fht->inDB == 1) {
        for (int k = 0; k < fht->bins; ++k) {
            frame[k] = 20.0 * std::log10(frame[k] / fht->refLevel);
        }
    }
    // Every NaN of the frame, bins and coefficients, the canonical one.
    for (int k = 0; k < size; ++k) {
        frame[k] = canonical(frame[k]);
    }
    const double blocks = static_cast<double>(fht->frameCount);
    for (int k = 0; k < fht->bins; ++k) {
        fht->accumulator[k] = canonical((blocks * fht->accumulator[k] + frame[k]) / (blocks + 1.0));
    }
    if (fht->frameCount < std::numeric_limits<int>::max()) {
        fht->frameCount = fht->frameCount + 1;
    }
}

} // namespace reference
