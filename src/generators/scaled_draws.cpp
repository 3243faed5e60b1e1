// The scaled block draw of the noise generators, one routine per instruction-set level.
#include "generators/scaled_draws.h"

#include "frame/canonical_nan.h"
#include "frame/random.h"
#include "frame/simd_dispatch.h"
#include "frame/simd_vectors.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tobremak {
namespace {

// Block draws. Lane l of vector g holds the state that yields value g * lanes + l of the current
// group of groups * lanes values; every lane then jumps that many steps at once, so no lane waits
// for another and each value is the one the stream yields in that place.

// Fills `states` (vectors of lanes, or plain words) with the states of the stream's next `span`
// draws, in order.
template <int span, class Vector> void startStates(RandomStream walk, Vector *states)
{
    std::uint32_t first[span];
    for (int i = 0; i < span; ++i) {
        walk.next();
        first[i] = walk.state();
    }
    std::memcpy(states, first, sizeof first);
}

// The one-lane form: four interleaved generator runs.
[[gnu::always_inline]] inline std::ptrdiff_t drawGroupsScalar(const RandomStream &stream,
                                                              double *out, std::ptrdiff_t count,
                                                              double scale, double shift)
{
    constexpr int span = 4;
    constexpr Jump jump = jumpOf(span);
    if (count < span) {
        return 0;
    }
    std::uint32_t states[span];
    startStates<span>(stream, states);
    std::ptrdiff_t i = 0;
    for (; i + span <= count; i += span) {
        for (int g = 0; g < span; ++g) {
            const auto value = static_cast<int>((states[g] >> 16) & 0x7fffu);
            out[i + g] = canonicalNaN(static_cast<double>(value) * scale - shift);
            states[g] = states[g] * jump.a + jump.c;
        }
    }
    return i;
}

using DrawFunction = std::ptrdiff_t(const RandomStream &stream, double *out, std::ptrdiff_t count,
                                    double scale, double shift);

using simd::Ints16;
using simd::Ints8;
using simd::Vector4;
using simd::Vector8;
using simd::Words16;
using simd::Words8;
#if !defined(__x86_64__)
using simd::Vector2;
using Words4 = std::uint32_t __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));
#endif

// The low and the high half of the lanes of a value vector, as doubles (values below 2^15 convert
// exactly from signed integers).
#if !defined(__x86_64__)
[[gnu::always_inline]] inline void toDoubles(const Ints4 &v, Vector2 &low, Vector2 &high)
{
    low = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1), Vector2);
    high = __builtin_convertvector(__builtin_shufflevector(v, v, 2, 3), Vector2);
}
#endif

[[gnu::always_inline]] inline void toDoubles(const Ints8 &v, Vector4 &low, Vector4 &high)
{
    low = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), Vector4);
    high = __builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), Vector4);
}

[[gnu::always_inline]] inline void toDoubles(const Ints16 &v, Vector8 &low, Vector8 &high)
{
    low = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7), Vector8);
    high = __builtin_convertvector(__builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15),
                                   Vector8);
}

// States in vectors of type U, values as ints of type I, results in double vectors of type D
// (half as many lanes), `groups` vectors of states in flight. Returns how many values it wrote:
// whole groups only; the stream is left where it was.
template <class U, class I, class D, int groups>
[[gnu::always_inline]] inline std::ptrdiff_t drawGroups(const RandomStream &stream, double *out,
                                                        std::ptrdiff_t count, double scale,
                                                        double shift)
{
    constexpr int lanes = static_cast<int>(sizeof(U) / sizeof(std::uint32_t));
    constexpr int span = groups * lanes;
    constexpr Jump jump = jumpOf(span);
    if (count < span) {
        return 0;
    }
    U states[groups];
    startStates<span>(stream, states);
    std::ptrdiff_t i = 0;
    for (; i + span <= count; i += span) {
#pragma GCC unroll 4
        for (int g = 0; g < groups; ++g) {
            const I values = reinterpret_cast<I>((states[g] >> 16) & 0x7fffu);
            D low, high;
            toDoubles(values, low, high);
            low = low * scale - shift;
            high = high * scale - shift;
            canonicaliseNaN(low);
            canonicaliseNaN(high);
            std::memcpy(out + i + g * lanes, &low, sizeof low);
            std::memcpy(out + i + g * lanes + lanes / 2, &high, sizeof high);
            states[g] = states[g] * jump.a + jump.c;
        }
    }
    return i;
}

// SSE2 has no 32-bit lane multiply and no conversion of a two-lane integer vector, so its form is
// written with the instructions it has: two 32 x 32 -> 64-bit multiplies for the even and the odd
// lanes, and a conversion of the low two lanes.
#if defined(__x86_64__)
[[gnu::always_inline]] inline std::ptrdiff_t drawGroupsSse2(const RandomStream &stream, double *out,
                                                            std::ptrdiff_t count, double scale,
                                                            double shift)
{
    constexpr int lanes = 4;
    constexpr int groups = 4;
    constexpr int span = groups * lanes;
    constexpr Jump jump = jumpOf(span);
    if (count < span) {
        return 0;
    }
    __m128i states[groups];
    startStates<span>(stream, states);
    const __m128i multiplier = _mm_set1_epi32(static_cast<int>(jump.a));
    const __m128i increment = _mm_set1_epi32(static_cast<int>(jump.c));
    const __m128i valueBits = _mm_set1_epi32(0x7fff);
    const __m128d scales = _mm_set1_pd(scale);
    const __m128d shifts = _mm_set1_pd(shift);
    std::ptrdiff_t i = 0;
    for (; i + span <= count; i += span) {
        for (int g = 0; g < groups; ++g) {
            const __m128i values = _mm_and_si128(_mm_srli_epi32(states[g], 16), valueBits);
            const __m128d low = _mm_cvtepi32_pd(values);
            const __m128d high = _mm_cvtepi32_pd(_mm_shuffle_epi32(values, 0xee));
            simd::Vector2 first = _mm_sub_pd(_mm_mul_pd(low, scales), shifts);
            simd::Vector2 second = _mm_sub_pd(_mm_mul_pd(high, scales), shifts);
            canonicaliseNaN(first);
            canonicaliseNaN(second);
            _mm_storeu_pd(out + i + g * lanes, first);
            _mm_storeu_pd(out + i + g * lanes + 2, second);
            const __m128i even = _mm_mul_epu32(states[g], multiplier);
            const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(states[g], 32), multiplier);
            const __m128i products =
                _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
            states[g] = _mm_add_epi32(products, increment);
        }
    }
    return i;
}

#endif

// Every level has code of its own. Two lanes: SSE2's own form on x86-64; Advanced SIMD has the
// 32-bit lane multiply and runs the generic form.
struct Draw {
    using Function = DrawFunction;
    static constexpr SimdLevel kWidest = kWidestSimdLevel;
    template <SimdLevel level>
    [[gnu::always_inline]] static std::ptrdiff_t
    run(const RandomStream &stream, double *out, std::ptrdiff_t count, double scale, double shift)
    {
        constexpr int lanes = simdLanes(level);
        if constexpr (lanes == 1) {
            return drawGroupsScalar(stream, out, count, scale, shift);
        } else if constexpr (lanes == 2) {
#if defined(__x86_64__)
            return drawGroupsSse2(stream, out, count, scale, shift);
#else
            return drawGroups<Words4, Ints4, Vector2, 4>(stream, out, count, scale, shift);
#endif
        } else if constexpr (lanes == 4) {
            return drawGroups<Words8, Ints8, Vector4, 4>(stream, out, count, scale, shift);
        } else {
            return drawGroups<Words16, Ints16, Vector8, 2>(stream, out, count, scale, shift);
        }
    }
};

} // namespace

void drawScaled(RandomStream &stream, double *out, int count, double scale, double shift)
{
    if (count <= 0) {
        return;
    }
    const std::ptrdiff_t done = dispatchSimd<Draw>(stream, out, count, scale, shift);
    stream = RandomStream(jumped(stream.state(), static_cast<std::uint32_t>(done)));
    for (std::ptrdiff_t i = done; i < count; ++i) {
        out[i] = canonicalNaN(static_cast<double>(stream.next()) * scale - shift);
    }
}

} // namespace tobremak
