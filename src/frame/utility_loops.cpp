// The block utilities' loops, four vectors at a time. The vector code uses the compiler's generic
// vector types; the half-wave value is the lane-wise choice 0.0 > x ? 0.0 : x, which is x < 0.0 ?
// 0.0 : x (a negative input gives +0.0, anything else, -0.0 and NaN included, itself), the
// full-wave value the input with its sign bit cleared, as fabs does.
#include "frame/utility_loops.h"

#include "frame/canonical_nan.h"
#include "frame/simd_dispatch.h"
#include "frame/simd_vectors.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tobremak {

namespace {

using Bits2 = std::int64_t __attribute__((vector_size(16)));
using Bits4 = std::int64_t __attribute__((vector_size(32)));

using simd::kLanes;
using simd::reverseLanes;
using simd::Vector2;
using simd::Vector4;
constexpr int kUnroll = 4; // vectors per step
constexpr std::int64_t kMagnitudeBits = 0x7fffffffffffffff;

template <class V> struct BitsOf;
template <> struct BitsOf<Vector2> {
    using type = Bits2;
};
template <> struct BitsOf<Vector4> {
    using type = Bits4;
};

// The product, a NaN written as the canonical one.
struct Scale {
    double gain;
    [[gnu::always_inline]] inline void operator()(double &x) const { x = canonicalNaN(gain * x); }
    template <class V> [[gnu::always_inline]] inline void operator()(V &x) const
    {
        V g;
        simd::broadcast(g, gain);
        x = g * x;
        canonicaliseNaN(x);
    }
};

struct HalfWave {
    [[gnu::always_inline]] inline void operator()(double &x) const { x = x < 0.0 ? 0.0 : x; }
    template <class V> [[gnu::always_inline]] inline void operator()(V &x) const
    {
        V zero;
        simd::broadcast(zero, 0.0);
        x = zero > x ? zero : x;
    }
};

struct FullWave {
    [[gnu::always_inline]] inline void operator()(double &x) const { x = std::fabs(x); }
    template <class V> [[gnu::always_inline]] inline void operator()(V &x) const
    {
        using Bits = typename BitsOf<V>::type;
        Bits magnitude = {};
        magnitude = magnitude + kMagnitudeBits;
        x = (V)((Bits)x & magnitude);
    }
};

// One sample at a time, rising from 0, each read before it is written: the order that decides
// what blocks overlapping each other see.
template <class Op>
[[gnu::always_inline]] inline void oneByOne(double *out, const double *in, int count, Op op)
{
    for (int i = 0; i < count; ++i) {
        double x = in[i];
        op(x);
        out[i] = x;
    }
}

template <class V, class Op>
[[gnu::always_inline]] inline void elementwise(double *out, const double *in, int count, Op op)
{
    constexpr int lanes = kLanes<V>;
    int i = 0;
    for (; i + kUnroll * lanes <= count; i += kUnroll * lanes) {
        V x0;
        V x1;
        V x2;
        V x3;
        simd::load(x0, in + i);
        simd::load(x1, in + i + lanes);
        simd::load(x2, in + i + 2 * lanes);
        simd::load(x3, in + i + 3 * lanes);
        op(x0);
        op(x1);
        op(x2);
        op(x3);
        simd::store(out + i, x0);
        simd::store(out + i + lanes, x1);
        simd::store(out + i + 2 * lanes, x2);
        simd::store(out + i + 3 * lanes, x3);
    }
    if constexpr (lanes > 1) {
        for (; i + lanes <= count; i += lanes) {
            V x;
            simd::load(x, in + i);
            op(x);
            simd::store(out + i, x);
        }
    }
    oneByOne(out + i, in + i, count - i, op);
}

// out[i .. i + lanes - 1] from in[count - i - lanes .. count - i - 1], lanes reversed.
template <class V>
[[gnu::always_inline]] inline void reverseWith(double *out, const double *in, int count)
{
    constexpr int lanes = kLanes<V>;
    int i = 0;
    for (; i + kUnroll * lanes <= count; i += kUnroll * lanes) {
        V x0;
        V x1;
        V x2;
        V x3;
        simd::load(x0, in + count - i - lanes);
        simd::load(x1, in + count - i - 2 * lanes);
        simd::load(x2, in + count - i - 3 * lanes);
        simd::load(x3, in + count - i - 4 * lanes);
        reverseLanes(x0);
        reverseLanes(x1);
        reverseLanes(x2);
        reverseLanes(x3);
        simd::store(out + i, x0);
        simd::store(out + i + lanes, x1);
        simd::store(out + i + 2 * lanes, x2);
        simd::store(out + i + 3 * lanes, x3);
    }
    for (; i < count; ++i) {
        out[i] = in[count - 1 - i];
    }
}

// Each utility at every level; levels past four lanes run the four-lane level's code (AVX2 on
// x86-64).
constexpr SimdLevel kWidestLoop = widestSimdLevelUpTo(4);

struct ScaleLoop {
    using Function = void(double gain, double *out, const double *in, int count);
    static constexpr SimdLevel kWidest = kWidestLoop;
    template <SimdLevel level>
    [[gnu::always_inline]] static void run(double gain, double *out, const double *in, int count)
    {
        elementwise<SimdVector<level>>(out, in, count, Scale{gain});
    }
};

struct ReverseLoop {
    using Function = void(double *out, const double *in, int count);
    static constexpr SimdLevel kWidest = kWidestLoop;
    template <SimdLevel level>
    [[gnu::always_inline]] static void run(double *out, const double *in, int count)
    {
        reverseWith<SimdVector<level>>(out, in, count);
    }
};

#if defined(__x86_64__)
// The processor's maximum with 0.0 as its first operand yields that operand when it is greater and
// the second otherwise, NaN and equal zeros included: 0.0 > x ? 0.0 : x in one instruction, where
// the compiler's form of the choice takes a comparison and a masking, and runs slower here.
[[gnu::target("avx2")]] void halfWaveByMaximum(double *out, const double *in, int count)
{
    const __m256d zero = _mm256_setzero_pd();
    int i = 0;
    for (; i + 4 * kUnroll <= count; i += 4 * kUnroll) {
        const __m256d x0 = _mm256_loadu_pd(in + i);
        const __m256d x1 = _mm256_loadu_pd(in + i + 4);
        const __m256d x2 = _mm256_loadu_pd(in + i + 8);
        const __m256d x3 = _mm256_loadu_pd(in + i + 12);
        _mm256_storeu_pd(out + i, _mm256_max_pd(zero, x0));
        _mm256_storeu_pd(out + i + 4, _mm256_max_pd(zero, x1));
        _mm256_storeu_pd(out + i + 8, _mm256_max_pd(zero, x2));
        _mm256_storeu_pd(out + i + 12, _mm256_max_pd(zero, x3));
    }
    for (; i + 4 <= count; i += 4) {
        _mm256_storeu_pd(out + i, _mm256_max_pd(zero, _mm256_loadu_pd(in + i)));
    }
    oneByOne(out + i, in + i, count - i, HalfWave{});
}
#endif

struct HalfWaveLoop {
    using Function = void(double *out, const double *in, int count);
    static constexpr SimdLevel kWidest = kWidestLoop;
    template <SimdLevel level>
    [[gnu::always_inline]] static void run(double *out, const double *in, int count)
    {
#if defined(__x86_64__)
        if constexpr (level == SimdLevel::avx2) {
            halfWaveByMaximum(out, in, count);
            return;
        }
#endif
        elementwise<SimdVector<level>>(out, in, count, HalfWave{});
    }
};

struct FullWaveLoop {
    using Function = void(double *out, const double *in, int count);
    static constexpr SimdLevel kWidest = kWidestLoop;
    template <SimdLevel level>
    [[gnu::always_inline]] static void run(double *out, const double *in, int count)
    {
        elementwise<SimdVector<level>>(out, in, count, FullWave{});
    }
};

// True when the blocks share memory without being the same block.
bool overlapApart(const double *out, const double *in, int count)
{
    return out != in && blocksOverlap(out, in, count);
}

} // namespace

void scaleBlock(double gain, double *out, const double *in, int count)
{
    if (count <= 0) {
        return;
    }
    if (overlapApart(out, in, count)) {
        oneByOne(out, in, count, Scale{gain});
        return;
    }
    dispatchSimd<ScaleLoop>(gain, out, in, count);
}

void reverseBlock(double *out, const double *in, int count)
{
    if (count <= 0) {
        return;
    }
    if (out == in || overlapApart(out, in, count)) {
        for (int i = 0; i < count; ++i) {
            out[i] = in[count - 1 - i];
        }
        return;
    }
    dispatchSimd<ReverseLoop>(out, in, count);
}

void halfWaveBlock(double *out, const double *in, int count)
{
    if (count <= 0) {
        return;
    }
    if (overlapApart(out, in, count)) {
        oneByOne(out, in, count, HalfWave{});
        return;
    }
    dispatchSimd<HalfWaveLoop>(out, in, count);
}

void fullWaveBlock(double *out, const double *in, int count)
{
    if (count <= 0) {
        return;
    }
    if (overlapApart(out, in, count)) {
        oneByOne(out, in, count, FullWave{});
        return;
    }
    dispatchSimd<FullWaveLoop>(out, in, count);
}

} // namespace tobremak
