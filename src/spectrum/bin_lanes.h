// The analyser's lane operations, the one definition that the sweep below 1024 points and the last
// stage's epilogue both run: a correctly rounded square root in every lane, a bin from its pair of
// Hartley coefficients, a dB value from its logarithm, and a bin folded into the running mean,
// each output NaN the canonical one; and the constants they take, in lanes.
#pragma once

#include "frame/canonical_nan.h"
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

// sqrt(2) N: a bin is |DFT| / N, and a Hartley pair's root sum of squares is sqrt(2) |DFT|.
inline double binScale(int size)
{
    return std::sqrt(2.0) * static_cast<double>(size);
}

// The constants of the bins, the dB values and the mean, in every lane.
template <class V> struct BinLanes {
    V scale;     // binScale(size)
    V reference; // the reference level of the dB values
    V twenty;    // 20.0
    V blocks;    // the blocks already in the running mean
    V next;      // blocks + 1.0

    BinLanes(int size, double refLevel, double blockCount)
    {
        simd::broadcast(scale, binScale(size));
        simd::broadcast(reference, refLevel);
        simd::broadcast(twenty, 20.0);
        simd::broadcast(blocks, blockCount);
        simd::broadcast(next, blockCount + 1.0);
    }
};

// x, a bin's log10 (bin / refLevel), becomes its dB value: 20 times it.
template <class V> [[gnu::always_inline]] inline void decibelsOf(V &x, const BinLanes<V> &c)
{
    x = c.twenty * x;
    canonicaliseNaN(x);
}

// mean becomes (blocks * mean + bin) / (blocks + 1.0).
template <class V>
[[gnu::always_inline]] inline void foldIntoMean(V &mean, const V &bin, const BinLanes<V> &c)
{
    mean = (c.blocks * mean + bin) / c.next;
    canonicaliseNaN(mean);
}

// Lanes of bins from their logarithms (logarithm, which may be bins itself): the dB values into
// bins, and, with an accumulator, into the mean at means.
template <class V>
[[gnu::always_inline]] inline void finishDecibels(double *bins, const double *logarithm,
                                                  double *means, const BinLanes<V> &c)
{
    V decibels;
    simd::load(decibels, logarithm);
    decibelsOf(decibels, c);
    simd::store(bins, decibels);
    if (means != nullptr) {
        V mean;
        simd::load(mean, means);
        foldIntoMean(mean, decibels, c);
        simd::store(means, mean);
    }
}

// Lanes of linear bins at bins folded into the mean at means.
template <class V>
[[gnu::always_inline]] inline void foldBins(const double *bins, double *means, const BinLanes<V> &c)
{
    V bin;
    V mean;
    simd::load(bin, bins);
    simd::load(mean, means);
    foldIntoMean(mean, bin, c);
    simd::store(means, mean);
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
