// The fast Hartley transform as one template, hartley::transform: radix-2, decimation in time, in
// place, arranged for speed without changing a bit of any output. hartley.cpp compiles it once per
// instruction-set level for fhtTransform, and the analyser's last-stage bins (bins.cpp) compile it
// with a last stage that hands its outputs to the bins as they come.
//
// The algorithm: put the input into bit-reversed order, then combine blocks of length 2, 4, 8, ...
// up to N. The first two stages multiply only by 0 and 1; every later stage of half-length L takes
// one cos and one sin of pi/L and walks its twiddles (ck, sk), k = 1 .. L/2, by a rotation
// recurrence that restarts in every block. Only the order between dependent operations fixes the
// bits, so:
//
// - Every block of a stage meets the same twiddles. They are formed once per stage, exactly as the
//   recurrence forms them. The stages inside a cached chunk keep all of theirs at hand; a larger
//   stage takes them a run of kTwiddleRun at a time, each run serving every block, the next run
//   being formed while the butterflies of the current one go through the first block.
// - Within a block the butterflies of different k touch different elements, so one vector does
//   consecutive k, a lane each; the partners at b+L-k and b+2L-k are read and written
//   lane-reversed. The last vector holds k = L/2, whose two pairs are one element each; its stores
//   go in the order of the step-by-step writes, so the later one wins as it does there.
// - Bit reversal goes tile by tile. With an index split into its top three bits a, its middle
//   bits m and its low three bits c, the 8 x 8 tile of middle bits m and the one of reverse(m)
//   trade places transposed; the blocks of 2, 4 and 8 are combined on the way, while the tile is in
//   registers.
// - The stages whose blocks fit in 2^kDepthFirstLog2 elements run one such chunk after another
//   while it is in the first-level cache, two stages at a time: butterfly k of stage L in both
//   halves of a block of 4L makes exactly the inputs of butterflies k and L-k of stage 2L, so the
//   four run in registers. The larger stages then sweep the whole array one by one.
//
// Products and sums stay separate, correctly rounded operations (the build never contracts them
// into fused multiply-adds), so each lane computes exactly what the step-by-step loop computes for
// its k.
//
// In the order in which a transform meets them: the twiddles, the butterfly, the bit reversal with
// the blocks of 8, the stages after it, and the order of the stages (hartley_lanes.h has the lane
// helpers).
#pragma once

#include "frame/angles.h"
#include "frame/simd_vectors.h"
#include "spectrum/hartley_lanes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tobremak::hartley {

using simd::kLanes;
using simd::load;
using simd::store;

// The twiddles: per stage one cos and one sin of the stage's angle, and from them the rotation
// recurrence (ck, sk) -> (c ck - s sk, c sk + s ck), restarted in every block.
//
// The recurrence is the fixed algorithm, not an approximation to be improved: every output of the
// transform is, bit for bit, that of the radix-2 algorithm with these twiddles. Its rounding builds
// up over the L/2 steps of a stage, so the transform's error against the exact one grows with the
// size (about 1e-13 of the input's largest magnitude at N = 64, in proportion to N beyond); that
// error is accepted. A table of cos and sin values, or a recurrence restarted more often, would be
// more accurate and give other bits.

// The rotation recurrence of one stage: its cos and sin, and (ck, sk) for the next k.
struct Rotation {
    double cosTheta;
    double sinTheta;
    double ck;
    double sk;
};

// The stage of half-length L = 2^s starts at k = 1 with ck = cos(theta), sk = sin(theta), where
// theta = (N / (2L) * 2 pi) / N: the integer N / (2L) times the library's 2 pi, then divided by N.
inline Rotation startRotation(int size, int log2Size, int s)
{
    const int step = 1 << (log2Size - s - 1);
    const double theta = (static_cast<double>(step) * kTwoPi) / static_cast<double>(size);
    const double cosTheta = std::cos(theta);
    const double sinTheta = std::sin(theta);
    return {cosTheta, sinTheta, cosTheta, sinTheta};
}

// One step of the recurrence: the new ck and sk are both formed from the old ones.
[[gnu::always_inline]] inline void rotate(double &c, double &s, double cosTheta, double sinTheta)
{
    const double nextC = cosTheta * c - sinTheta * s;
    const double nextS = cosTheta * s + sinTheta * c;
    c = nextC;
    s = nextS;
}

// Writes the next count twiddles to ck[0 ..] and sk[0 ..] and moves the recurrence past them.
inline void advanceRotation(Rotation &rotation, double *ck, double *sk, std::ptrdiff_t count)
{
    const double cosTheta = rotation.cosTheta;
    const double sinTheta = rotation.sinTheta;
    double c = rotation.ck;
    double s = rotation.sk;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        ck[i] = c;
        sk[i] = s;
        rotate(c, s, cosTheta, sinTheta);
    }
    rotation.ck = c;
    rotation.sk = s;
}

// The butterfly, on single doubles or on vectors of consecutive k.

// One butterfly with twiddle (c, s) on the elements p, q, r, u at b+L+k, b+2L-k, b+k and b+L-k:
// t1 = c p + s q and t2 = s p - c q; b+L+k becomes r - t1, b+2L-k becomes u - t2, b+k becomes
// r + t1 and b+L-k becomes u + t2. The outputs may be the inputs.
template <class V, class T>
[[gnu::always_inline]] inline void butterfly(const T &c, const T &s, const V &p, const V &q,
                                             const V &r, const V &u, V &pOut, V &qOut, V &rOut,
                                             V &uOut)
{
    const V t1 = c * p + s * q;
    const V t2 = s * p - c * q;
    const V rIn = r;
    const V uIn = u;
    pOut = rIn - t1;
    qOut = uIn - t2;
    rOut = rIn + t1;
    uOut = uIn + t2;
}

// The bit reversal, tile by tile, with the blocks of 2, 4 and 8 combined while a tile is in
// registers.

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

// The stages after the blocks of 8: one stage over whole blocks, two stages at once on the blocks
// of 4L, and the butterflies of one run of twiddles, which can form the next run while they go.

// E[0] + O[0] and E[0] - O[0] of one block, at its positions 0 and L, which no butterfly touches.
[[gnu::always_inline]] inline void combineFirst(double *block, std::ptrdiff_t half)
{
    const double first = block[0] + block[half];
    const double middle = block[0] - block[half];
    block[0] = first;
    block[half] = middle;
}

// Where a vector of butterflies' outputs goes by default: back into the block, P at b+L+k and R at
// b+k upwards, Q at b+2L-k and U at b+L-k downwards, in the step-by-step order of the writes: where
// k = L/2 the q store overwrites one element of the p store and the u store one of the r store.
struct StoreOutputs {
    template <class V>
    [[gnu::always_inline]] void operator()(double *block, std::ptrdiff_t half, std::ptrdiff_t k,
                                           V &p, V &q, V &r, V &u) const
    {
        constexpr std::ptrdiff_t lanes = kLanes<V>;
        reverseLanes(q);
        reverseLanes(u);
        store(block + (half + k), p);
        store(block + (2 * half - k - (lanes - 1)), q);
        store(block + k, r);
        store(block + (half - k - (lanes - 1)), u);
    }
};

// The butterflies k = first .. first + count - 1 of one block of half-length `half`, with the
// twiddles ck[i], sk[i] of k = first + i; count is a multiple of the lanes. Lane j of a vector
// belongs to k + j: P and R are read upwards from b+L+k and b+k, Q and U downwards from b+2L-k and
// b+L-k. With `forming`, each vector also moves `rotation` one step a lane, writing the next count
// twiddles to ckNext and skNext: the recurrence, bound by the latency of its products and sums,
// then proceeds while the butterflies keep the processor's other units busy. Its steps come first
// in each vector, ahead of work that may wait on slow divisions (see `outputs`). The outputs of
// each vector, lanes in the order of k, go to `outputs` (by default back into the block).
template <class V, bool forming = false, class Outputs = StoreOutputs>
[[gnu::always_inline]] inline void
butterflies(double *block, std::ptrdiff_t half, std::ptrdiff_t first, std::ptrdiff_t count,
            const double *ck, const double *sk, Rotation *rotation = nullptr,
            double *ckNext = nullptr, double *skNext = nullptr, const Outputs &outputs = {})
{
    constexpr std::ptrdiff_t lanes = kLanes<V>;
    double cosTheta = 0.0;
    double sinTheta = 0.0;
    double cNext = 0.0;
    double sNext = 0.0;
    if constexpr (forming) {
        cosTheta = rotation->cosTheta;
        sinTheta = rotation->sinTheta;
        cNext = rotation->ck;
        sNext = rotation->sk;
    }
    for (std::ptrdiff_t i = 0; i < count; i += lanes) {
        const std::ptrdiff_t k = first + i;
        if constexpr (forming) {
            for (std::ptrdiff_t j = 0; j < lanes; ++j) {
                ckNext[i + j] = cNext;
                skNext[i + j] = sNext;
                rotate(cNext, sNext, cosTheta, sinTheta);
            }
        }
        V p, q, r, u, c, s;
        load(p, block + (half + k));
        load(q, block + (2 * half - k - (lanes - 1)));
        reverseLanes(q);
        load(r, block + k);
        load(u, block + (half - k - (lanes - 1)));
        reverseLanes(u);
        load(c, ck + i);
        load(s, sk + i);
        V pOut, qOut, rOut, uOut;
        butterfly(c, s, p, q, r, u, pOut, qOut, rOut, uOut);
        outputs(block, half, k, pOut, qOut, rOut, uOut);
    }
    if constexpr (forming) {
        rotation->ck = cNext;
        rotation->sk = sNext;
    }
}

// One stage of half-length `half` over the whole blocks in data[0 .. extent - 1], with the stage's
// twiddles for k = 1 .. half/2 at hand.
template <class V>
[[gnu::always_inline]] inline void stage(double *data, std::ptrdiff_t extent, std::ptrdiff_t half,
                                         const double *ck, const double *sk)
{
    for (std::ptrdiff_t b = 0; b < extent; b += 2 * half) {
        combineFirst(data + b, half);
        butterflies<V>(data + b, half, 1, half / 2, ck, sk);
    }
}

// The four butterflies of one vector of k, read from or written to the block: P at b+L+k and R at
// b+k upwards, Q at b+2L-k and U at b+L-k downwards (their vectors reversed).
template <class V> struct Butterflies {
    V p, q, r, u;
};

template <class V>
[[gnu::always_inline]] inline void loadButterflies(Butterflies<V> &x, double *block,
                                                   std::ptrdiff_t half, std::ptrdiff_t k)
{
    constexpr std::ptrdiff_t lanes = kLanes<V>;
    load(x.p, block + (half + k));
    load(x.q, block + (2 * half - k - (lanes - 1)));
    reverseLanes(x.q);
    load(x.r, block + k);
    load(x.u, block + (half - k - (lanes - 1)));
    reverseLanes(x.u);
}

// Stores in the step-by-step order: P, Q, R, U.
template <class V>
[[gnu::always_inline]] inline void storeButterflies(Butterflies<V> &x, double *block,
                                                    std::ptrdiff_t half, std::ptrdiff_t k)
{
    constexpr std::ptrdiff_t lanes = kLanes<V>;
    reverseLanes(x.q);
    reverseLanes(x.u);
    store(block + (half + k), x.p);
    store(block + (2 * half - k - (lanes - 1)), x.q);
    store(block + k, x.r);
    store(block + (half - k - (lanes - 1)), x.u);
}

// The stages of half-length L and 2L together on each block of 4L in data[0 .. extent - 1], with
// the twiddles ckL[k - 1], skL[k - 1] of stage L (k = 1 .. L/2) and ck2[k - 1], sk2[k - 1] of
// stage 2L (k = 1 .. L) at hand. Stage L's butterfly k in both halves of the block yields exactly
// the inputs of stage 2L's butterflies k and L - k, so one vector of k runs all four in registers,
// each element being loaded and stored once for the two stages.
template <class V>
[[gnu::always_inline]] inline void
stagePair(double *data, std::ptrdiff_t extent, std::ptrdiff_t half, const double *ckL,
          const double *skL, const double *ck2, const double *sk2)
{
    constexpr std::ptrdiff_t lanes = kLanes<V>;
    const std::ptrdiff_t quarter = half / 2;
    for (std::ptrdiff_t b = 0; b < extent; b += 4 * half) {
        double *even = data + b;
        double *odd = data + b + 2 * half;
        // Positions 0 and L of each half are stage L's sums and differences; stage 2L combines the
        // sums at 0 and 2L, and its butterfly k = L (where its pairs coincide) the differences at L
        // and 3L.
        const double evenFirst = even[0] + even[half];
        const double evenMiddle = even[0] - even[half];
        const double oddFirst = odd[0] + odd[half];
        const double oddMiddle = odd[0] - odd[half];
        even[0] = evenFirst + oddFirst;
        odd[0] = evenFirst - oddFirst;
        {
            const double c = ck2[half - 1];
            const double s = sk2[half - 1];
            const double t2 = s * oddMiddle - c * oddMiddle;
            even[half] = evenMiddle + t2;
            odd[half] = evenMiddle - t2;
        }

        for (std::ptrdiff_t k = 1; k <= quarter; k += lanes) {
            V c, s;
            load(c, ckL + (k - 1));
            load(s, skL + (k - 1));
            // Stage L in each half. Outputs: p at L+k, q at 2L-k, r at k, u at L-k.
            Butterflies<V> e, o;
            loadButterflies(e, even, half, k);
            loadButterflies(o, odd, half, k);
            butterfly(c, s, e.p, e.q, e.r, e.u, e.p, e.q, e.r, e.u);
            butterfly(c, s, o.p, o.q, o.r, o.u, o.p, o.q, o.r, o.u);
            if (k + lanes > quarter) {
                // k = L/2 in the last lane: there L+k is 2L-k and k is L-k, and the q and u
                // writes are the later ones.
                takeLastLane(e.p, e.q);
                takeLastLane(e.r, e.u);
                takeLastLane(o.p, o.q);
                takeLastLane(o.r, o.u);
            }

            // Stage 2L, butterfly k: P at 2L+k, Q at 4L-k, R at k, U at 2L-k.
            Butterflies<V> low;
            load(c, ck2 + (k - 1));
            load(s, sk2 + (k - 1));
            butterfly(c, s, o.r, o.q, e.r, e.q, low.p, low.q, low.r, low.u);
            // Butterfly L - k, lanes still in the order of k: P at 3L-k, Q at 3L+k, R at L-k,
            // U at L+k. At k = L/2 it is butterfly k again and stores the same values.
            Butterflies<V> high;
            load(c, ck2 + (half - k - lanes));
            load(s, sk2 + (half - k - lanes));
            reverseLanes(c);
            reverseLanes(s);
            butterfly(c, s, o.u, o.p, e.u, e.p, high.p, high.q, high.r, high.u);

            // Butterfly k stores as in a block of half-length 2L; butterfly L-k's outputs, in the
            // order of k, go downwards from 3L-k and L-k and upwards from 3L+k and L+k.
            storeButterflies(low, data + b, 2 * half, k);
            reverseLanes(high.p);
            reverseLanes(high.r);
            store(odd + (half - k - (lanes - 1)), high.p);
            store(odd + (half + k), high.q);
            store(even + (half - k - (lanes - 1)), high.r);
            store(even + (half + k), high.u);
        }
    }
}

// The order of the stages: bit reversal with the blocks of 8, then the stages inside a chunk of
// 2^kDepthFirstLog2 elements chunk after chunk, two at a time, while the chunk is in the
// first-level cache, then the larger stages one by one over the whole array, each taking its
// twiddles a run at a time.

// Space for twiddles: 2 x 256 doubles each for ck and sk, 4 KiB of stack.
constexpr std::ptrdiff_t kTwiddleSpace = 256;

// Stages whose blocks have at most 2^kDepthFirstLog2 elements (4 KiB) run chunk by chunk. Their
// twiddles, from L = 8 to 256, are 4 + 8 + ... + 128 = 252 pairs, formed once into that space.
constexpr int kDepthFirstLog2 = 9;

// The larger stages take their twiddles in runs of this many, two runs sharing the space: one in
// use while the next is formed.
constexpr std::ptrdiff_t kTwiddleRun = kTwiddleSpace / 2;
static_assert((std::ptrdiff_t{1} << (kDepthFirstLog2 - 1)) - 4 <= kTwiddleSpace,
              "the twiddles of the stages inside a chunk fit the space");
static_assert((std::ptrdiff_t{1} << (kDepthFirstLog2 - 1)) % kTwiddleRun == 0,
              "every larger stage holds whole runs of twiddles");

// Whether the transform of 2^log2Size elements has stages larger than a chunk: only those take
// the last stage's outputs elsewhere (see transform).
constexpr bool hasLargeStages(int log2Size)
{
    return log2Size > kDepthFirstLog2;
}

// One run of twiddles of a larger stage on the first block, forming the next run or not.
template <class Wide, class Outputs>
[[gnu::always_inline]] inline void
firstBlockRun(double *data, std::ptrdiff_t half, std::ptrdiff_t first, bool forming,
              const double *ck, const double *sk, Rotation *rotation, double *ckNext,
              double *skNext, const Outputs &outputs)
{
    if (forming) {
        butterflies<Wide, true>(data, half, first, kTwiddleRun, ck, sk, rotation, ckNext, skNext,
                                outputs);
    } else {
        butterflies<Wide, false>(data, half, first, kTwiddleRun, ck, sk, nullptr, nullptr, nullptr,
                                 outputs);
    }
}

// The transform for log2Size >= 6 with vectors of type Wide; Narrow (at most four lanes) serves the
// stage of L = 8, which has only four butterflies a block.
//
// With `in`, the transform is that of in[i] * window[i], written to data (which must not overlap
// in): the product is formed as the bit reversal reads each element. With hasLargeStages(log2Size),
// the butterflies of the last stage hand their outputs to `last` instead of storing them (see
// StoreOutputs); data[0] and data[N/2] are stored as usual.
template <class Wide, class Narrow, class LastOutputs = StoreOutputs>
[[gnu::always_inline]] inline void
transform(double *data, int size, int log2Size, const double *in = nullptr,
          const double *window = nullptr, const LastOutputs &last = {})
{
    {
        Rotation rotation = startRotation(size, log2Size, 2);
        double ck[2];
        double sk[2];
        advanceRotation(rotation, ck, sk, 2);
        if (in != nullptr) {
            reverseWindowedAndCombineEights<Wide>(data, in, window, log2Size,
                                                  {ck[0], sk[0], ck[1], sk[1]});
        } else {
            reverseAndCombineEights<Wide>(data, log2Size, {ck[0], sk[0], ck[1], sk[1]});
        }
    }

    alignas(64) double ck[kTwiddleSpace];
    alignas(64) double sk[kTwiddleSpace];
    const std::ptrdiff_t n = size;
    const int chunkLog2 = log2Size < kDepthFirstLog2 ? log2Size : kDepthFirstLog2;
    const std::ptrdiff_t chunk = std::ptrdiff_t{1} << chunkLog2;

    // Stages L = 8 .. chunk/2, chunk after chunk, their twiddles one stage after another.
    std::ptrdiff_t formed = 0;
    for (int s = 3; s < chunkLog2; ++s) {
        Rotation rotation = startRotation(size, log2Size, s);
        advanceRotation(rotation, ck + formed, sk + formed, std::ptrdiff_t{1} << (s - 1));
        formed += std::ptrdiff_t{1} << (s - 1);
    }
    for (std::ptrdiff_t start = 0; start < n; start += chunk) {
        std::ptrdiff_t offset = 0;
        int s = 3;
        for (; s + 1 < chunkLog2; s += 2) {
            const std::ptrdiff_t half = std::ptrdiff_t{1} << s;
            const std::ptrdiff_t next = offset + half / 2;
            if (half / 2 < kLanes<Wide>) {
                stagePair<Narrow>(data + start, chunk, half, ck + offset, sk + offset, ck + next,
                                  sk + next);
            } else {
                stagePair<Wide>(data + start, chunk, half, ck + offset, sk + offset, ck + next,
                                sk + next);
            }
            offset = next + half;
        }
        if (s < chunkLog2) {
            const std::ptrdiff_t half = std::ptrdiff_t{1} << s;
            if (half / 2 < kLanes<Wide>) {
                stage<Narrow>(data + start, chunk, half, ck + offset, sk + offset);
            } else {
                stage<Wide>(data + start, chunk, half, ck + offset, sk + offset);
            }
        }
    }

    // The larger stages over the whole array, a run of twiddles at a time for all blocks. The
    // first block's butterflies form the next run: the stage's own, or after its last run the
    // first run of the stage after it.
    if (chunkLog2 == log2Size) {
        return;
    }
    double *ckRun = ck;
    double *skRun = sk;
    double *ckNext = ck + kTwiddleRun;
    double *skNext = sk + kTwiddleRun;
    Rotation rotation = startRotation(size, log2Size, chunkLog2);
    advanceRotation(rotation, ckRun, skRun, kTwiddleRun);
    for (int s = chunkLog2; s < log2Size; ++s) {
        const std::ptrdiff_t half = std::ptrdiff_t{1} << s;
        for (std::ptrdiff_t b = 0; b < n; b += 2 * half) {
            combineFirst(data + b, half);
        }
        for (std::ptrdiff_t first = 1; first <= half / 2; first += kTwiddleRun) {
            const bool lastRun = first + kTwiddleRun > half / 2;
            if (lastRun && s + 1 < log2Size) {
                rotation = startRotation(size, log2Size, s + 1);
            }
            const bool forming = !lastRun || s + 1 < log2Size;
            if (s + 1 < log2Size) {
                firstBlockRun<Wide>(data, half, first, forming, ckRun, skRun, &rotation, ckNext,
                                    skNext, StoreOutputs{});
            } else {
                firstBlockRun<Wide>(data, half, first, forming, ckRun, skRun, &rotation, ckNext,
                                    skNext, last);
            }
            for (std::ptrdiff_t b = 2 * half; b < n; b += 2 * half) {
                butterflies<Wide>(data + b, half, first, kTwiddleRun, ckRun, skRun);
            }
            std::swap(ckRun, ckNext);
            std::swap(skRun, skNext);
        }
    }
}

} // namespace tobremak::hartley
