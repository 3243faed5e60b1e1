// The FIR filter's plain algorithms, written out step by step: the oracle that every faster routine
// of the library must match bit for bit, in the tests and side by side in the benchmark.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace reference {

// Direct-form block convolution over the ring: store the sample, advance, then sum from the oldest
// sample to the newest (coeffs[length - 1] first), starting at 0.0, with a modulo per tap.
inline int plainFIRRoutine(const double *coeffs, double *history, double *out, const double *in,
                           int length, int count, int pos)
{
    for (int i = 0; i < count; ++i) {
        history[pos] = in[i];
        pos = (pos + 1) % length;
        double sum = 0.0;
        int j = pos;
        for (int k = 1; k <= length; ++k) {
            sum = sum + history[j] * coeffs[length - k];
            j = (j + 1) % length;
        }
        out[i] = sum;
    }
    return pos;
}

// The order of a sorted window, in qsort's form: numbers ascending, -0.0 before +0.0, and NaNs (of
// either sign) after every number and equivalent to one another. Every two values compare one way,
// consistently, as qsort requires; a comparison that called a NaN equal to every number would not
// be an order at all.
inline int plainWindowOrder(const void *a, const void *b)
{
    const double x = *static_cast<const double *>(a);
    const double y = *static_cast<const double *>(b);
    const int order = static_cast<int>(x > y) - static_cast<int>(x < y);
    if (order != 0) {
        return order;
    }
    if (x == y) {
        // Equal numbers: only zeros of opposite signs still differ.
        return static_cast<int>(std::signbit(y)) - static_cast<int>(std::signbit(x));
    }
    // Unordered: one of them, or both, is a NaN.
    return static_cast<int>(std::isnan(x)) - static_cast<int>(std::isnan(y));
}

// Rank filter over the ring: store the sample, advance, copy the whole window into the scratch
// buffer, sort it ascending with qsort and output the value at rankIndex.
inline int plainRankFilter(double *scratch, double *history, double *out, const double *in,
                           int length, int count, int pos, int rankIndex)
{
    for (int i = 0; i < count; ++i) {
        history[pos] = in[i];
        pos = (pos + 1) % length;
        std::memcpy(scratch, history, sizeof(double) * static_cast<std::size_t>(length));
        std::qsort(scratch, static_cast<std::size_t>(length), sizeof(double), plainWindowOrder);
        out[i] = scratch[rankIndex];
    }
    return pos;
}

} // namespace reference
