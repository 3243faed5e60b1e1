// The one NaN the library's arithmetic writes: the positive default quiet NaN, bits
// 0x7ff8000000000000. Which NaN an operation yields depends on its operands' order, signs and
// payloads, and on the instruction set, so a routine whose outputs come from sums and products
// passes each output through canonicalNaN: one comparison and one select per output, and the output
// bytes no longer depend on how the signal is cut into blocks or on the level that ran.
#pragma once

#include "frame/simd_vectors.h"

#include <bit>
#include <cstdint>

namespace tobremak {

inline constexpr double kCanonicalNaN = std::bit_cast<double>(std::uint64_t{0x7ff8000000000000});

// Every lane of x that is a NaN set to the canonical NaN, in place: a comparison and a blend.
template <class V> [[gnu::always_inline]] inline void canonicaliseNaN(V &x)
{
    V nan;
    simd::broadcast(nan, kCanonicalNaN);
    x = x == x ? x : nan;
}

// x itself, or the canonical NaN when x is a NaN. In a vector lane, so that the choice is a blend
// and not the branch a compiler may make of it on a lone double.
[[gnu::always_inline]] inline double canonicalNaN(double x)
{
    simd::Vector2 v = {x, x};
    canonicaliseNaN(v);
    return v[0];
}

[[gnu::always_inline]] inline void canonicaliseNaN(double &x)
{
    x = canonicalNaN(x);
}

// Every NaN of block[0 .. count) set to the canonical NaN, two samples at a time: a pass over a
// block just written by a routine that has no lanes of its own at that point.
inline void canonicaliseBlock(double *block, int count)
{
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        simd::Vector2 pair;
        simd::load(pair, block + i);
        canonicaliseNaN(pair);
        simd::store(block + i, pair);
    }
    if (i < count) {
        canonicaliseNaN(block[i]);
    }
}

} // namespace tobremak
