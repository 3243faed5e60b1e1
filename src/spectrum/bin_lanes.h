// Lane helpers of the analyser's bins: a correctly rounded square root in every lane and one bin
// from its pair of Hartley coefficients.
#pragma once

#include "frame/simd_vectors.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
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
#elif defined(__aarch64__)
    v = vsqrtq_f64(v);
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
// its partner H[N-k] (upper), the partner's square first.
template <class V>
[[gnu::always_inline]] inline void binOf(V &bin, const V &upper, const V &lower, const V &scale)
{
    bin = upper * upper + lower * lower;
    squareRoot(bin);
    bin = bin / scale;
}

} // namespace tobremak::bins
