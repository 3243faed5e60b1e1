// The Hartley transform's bit reversal, tile by tile, with the blocks of 2, 4 and 8 combined while
// a tile is in registers. With an index split into its top three bits a, its middle bits m and its
// low three bits c, the 8 x 8 tile of middle bits m and the one of reverse(m) trade places
// transposed.
#pragma once

#include "frame/simd_vectors.h"
#include "spectrum/hartley_butterfly.h"
#include "spectrum/hartley_lanes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tobremak::hartley {

using simd::kLanes;
using simd::load;
using simd::store;

// Bit reversal moves tiles of 8 x 8 elements, and the transform needs at least one whole tile.
constexpr int kTileLog2 = 3;
constexpr int kTile = 1 << kTileLog2;

// The low `bits` bits of value in reverse order.
inline std::ptrdiff_t reverseBits(std::ptrdiff_t value, int bits)
{
    if (bits == 0) {
        return 0;
    }
    auto v = static_cast<std::uint32_t>(value);
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0f0f0f0fu) | ((v & 0x0f0f0f0fu) << 4);
    v = ((v >> 8) & 0x00ff00ffu) | ((v & 0x00ff00ffu) << 8);
    v = (v >> 16) | (v << 16);
    return static_cast<std::ptrdiff_t>(v >> (32 - bits));
}

constexpr int reverse3(int x)
{
    return ((x & 1) << 2) | (x & 2) | ((x >> 2) & 1);
}

// The two twiddles of the blocks of 8 (L = 4): k = 1 and k = 2.
struct EightTwiddles {
    double c1;
    double s1;
    double c2;
    double s2;
};

// Combines the blocks of 2, then 4, then 8 of one block of 8 per lane: element j of a lane's block
// is that lane of x[j].
template <class V>
[[gnu::always_inline]] inline void combineEights(V (&x)[kTile], const EightTwiddles &twiddles)
{
#pragma GCC unroll 4
    for (int j = 0; j < 8; j += 2) {
        const V x0 = x[j];
        const V x1 = x[j + 1];
        x[j] = x0 + x1;
        x[j + 1] = x0 - x1;
    }
#pragma GCC unroll 2
    for (int j = 0; j < 8; j += 4) {
        const V x0 = x[j];
        const V x1 = x[j + 1];
        const V x2 = x[j + 2];
        const V x3 = x[j + 3];
        x[j] = x0 + x2;
        x[j + 1] = x1 + x3;
        x[j + 2] = x0 - x2;
        x[j + 3] = x1 - x3;
    }
    const V first = x[0] + x[4];
    const V middle = x[0] - x[4];
    {
        const V p = x[5];
        const V q = x[7];
        const V r = x[1];
        const V u = x[3];
        butterfly(twiddles.c1, twiddles.s1, p, q, r, u, x[5], x[7], x[1], x[3]);
    }
    {
        // k = L/2: p and q are one element, r and u another; only the later writes survive.
        const V p = x[6];
        const V r = x[2];
        const V t2 = twiddles.s2 * p - twiddles.c2 * p;
        x[6] = r - t2;
        x[2] = r + t2;
    }
    x[0] = first;
    x[4] = middle;
}

// Moves the tile at src (row a at src + a * srcStride, columns c = 0..7) bit-reversed and
// transposed to dst: its element [a][c] goes to row reverse3(c), column reverse3(a). The rows of
// dst come out as finished blocks of 8. dst and src must not overlap.
template <class V>
[[gnu::always_inline]] inline void reverseTile(const double *src, std::ptrdiff_t srcStride,
                                               double *dst, std::ptrdiff_t dstStride,
                                               const EightTwiddles &twiddles)
{
    constexpr int lanes = kLanes<V>;
#pragma GCC unroll 8
    for (int g = 0; g < kTile; g += lanes) {
        // Lane l of x[j] is element [reverse3(j)][g + l]: element j of the block that becomes row
        // reverse3(g + l).
        V x[kTile];
#pragma GCC unroll 8
        for (int j = 0; j < kTile; ++j) {
            load(x[j], src + reverse3(j) * srcStride + g);
        }
        combineEights(x, twiddles);
#pragma GCC unroll 8
        for (int h = 0; h < kTile; h += lanes) {
            transpose(x + h);
#pragma GCC unroll 8
            for (int l = 0; l < lanes; ++l) {
                store(dst + reverse3(g + l) * dstStride + h, x[h + l]);
            }
        }
    }
}

// Bit reversal of the whole array with the blocks of 2, 4 and 8 combined (log2Size >= 6).
template <class V>
[[gnu::always_inline]] inline void reverseAndCombineEights(double *data, int log2Size,
                                                           const EightTwiddles &twiddles)
{
    const int middleBits = log2Size - 2 * kTileLog2;
    const std::ptrdiff_t rowStride = std::ptrdiff_t{1} << (log2Size - kTileLog2);
    const std::ptrdiff_t tiles = std::ptrdiff_t{1} << middleBits;
    alignas(64) double moved[kTile * kTile];
    for (std::ptrdiff_t m = 0; m < tiles; ++m) {
        const std::ptrdiff_t partner = reverseBits(m, middleBits);
        if (partner < m) {
            continue;
        }
        double *tile = data + m * kTile;
        double *partnerTile = data + partner * kTile;
        reverseTile<V>(tile, rowStride, moved, kTile, twiddles);
        if (partner != m) {
            reverseTile<V>(partnerTile, rowStride, tile, rowStride, twiddles);
        }
        for (int r = 0; r < kTile; ++r) {
            std::memcpy(partnerTile + r * rowStride, moved + r * kTile, sizeof(double) * kTile);
        }
    }
}

// The same for the block in[i] * window[i], written to data (log2Size >= 6): every tile goes
// straight from the block to its bit-reversed place, so the load, the window and the bit reversal
// are one pass. Each tile's products are first formed row by row into a small buffer: the rows lie
// a power of two apart, in the same cache sets, and are read once each, whole, with the next
// tile's rows fetched meanwhile. data must not overlap in.
template <class V>
[[gnu::always_inline]] inline void
reverseWindowedAndCombineEights(double *data, const double *in, const double *window, int log2Size,
                                const EightTwiddles &twiddles)
{
    const int middleBits = log2Size - 2 * kTileLog2;
    const std::ptrdiff_t rowStride = std::ptrdiff_t{1} << (log2Size - kTileLog2);
    const std::ptrdiff_t tiles = std::ptrdiff_t{1} << middleBits;
    alignas(64) double windowed[kTile * kTile];
    for (std::ptrdiff_t m = 0; m < tiles; ++m) {
        for (int r = 0; r < kTile; ++r) {
            const double *row = in + r * rowStride + m * kTile;
            const double *windowRow = window + r * rowStride + m * kTile;
            if (m + 1 < tiles) {
                __builtin_prefetch(row + kTile);
                __builtin_prefetch(windowRow + kTile);
            }
            for (int c = 0; c < kTile; c += kLanes<V>) {
                V x;
                V w;
                load(x, row + c);
                load(w, windowRow + c);
                x = x * w;
                store(windowed + r * kTile + c, x);
            }
        }
        reverseTile<V>(windowed, kTile, data + reverseBits(m, middleBits) * kTile, rowStride,
                       twiddles);
    }
}

} // namespace tobremak::hartley
