// Lane helpers of the analyser's bins: a correctly rounded square root in every lane and one bin
// from its pair of Hartley coefficients.
#pragma once

#include "frame/canonical_nan.h"
#include "frame/simd_vectors.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tobremak::bins {

using simd::Vector2;
using simd::Vector4;

[[gnu::always_inline]] inline void squareRoot(double &v)
{
    v = std::sqrt(v);
}

// Correctly rounded in every lane, as std::sqrt is.
[[gnu::always_inline]] inline void squareRoot(Vector2 &v)
{
#if defined(__x86_64__)
    v = _mm_sqrt_pd(v);
#else
    v[0] = std::sqrt(v[0]);
    v[1] = std::sqrt(v[1]);
#endif
}

// In two halves: the helpers are compiled for every level, and a four-lane square root of the
// instruction set would not inline into them.
[[gnu::always_inline]] inline void squareRoot(Vector4 &v)
{
    Vector2 low = __builtin_shufflevector(v, v, 0, 1);
    Vector2 high = __builtin_shufflevector(v, v, 2, 3);
    squareRoot(low);
    squareRoot(high);
    v = __builtin_shufflevector(low, high, 0, 1, 2, 3);
}

// sqrt(upper^2 + lower^2) / scale, lane by lane: the bin whose coefficients are H[k] (lower) and
// its partner H[N-k] (upper), the partner's square first; a NaN bin is the canonical NaN.
//
// A sum of squares that overflows (coefficients above about 2^512) or falls below the smallest
// normal double (below about 2^-511) would give an infinite or a zero bin for finite coefficients.
// Such a lane takes its coefficients scaled by 2^-600 or 2^600, where their sum of squares is
// normal, and its result scaled back by the inverse power: every scaling is exact (short of a
// subnormal bin), so the bin is the formula's value as if the double range had no end. A lane whose
// sum is normal (or NaN) runs with the factor 1.0, every operation giving the bits it gives
// without one. The cost is that of each lane's few extra operations, whatever the values.
template <class V>
[[gnu::always_inline]] inline void binOf(V &bin, const V &upper, const V &lower, const V &scale)
{
    V one;
    V down;
    V up;
    V largest;
    V smallest;
    simd::broadcast(one, 1.0);
    simd::broadcast(down, 0x1p-600);
    simd::broadcast(up, 0x1p600);
    simd::broadcast(largest, 0x1.fffffffffffffp1023);
    simd::broadcast(smallest, 0x1p-1022);
    const V sum = upper * upper + lower * lower;
    const V into = sum > largest ? down : (sum < smallest ? up : one);
    const V back = sum > largest ? up : (sum < smallest ? down : one);
    const V scaledUpper = upper * into;
    const V scaledLower = lower * into;
    bin = scaledUpper * scaledUpper + scaledLower * scaledLower;
    squareRoot(bin);
    bin = bin / scale;
    bin = bin * back;
    canonicaliseNaN(bin);
}

// The same on one double, its choices made as blends in a vector lane.
[[gnu::always_inline]] inline void binOf(double &bin, const double &upper, const double &lower,
                                         const double &scale)
{
    Vector2 lane;
    const Vector2 upperLane = {upper, upper};
    const Vector2 lowerLane = {lower, lower};
    const Vector2 scaleLane = {scale, scale};
    binOf(lane, upperLane, lowerLane, scaleLane);
    bin = lane[0];
}

} // namespace tobremak::bins
