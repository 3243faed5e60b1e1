// The stages of the Hartley transform after the blocks of 8: one stage over whole blocks, two
// stages at once on the blocks of 4L, and the butterflies of one run of twiddles, which can form
// the next run while they go.
#pragma once

#include "frame/simd_vectors.h"
#include "spectrum/hartley_butterfly.h"
#include "spectrum/hartley_lanes.h"
#include "spectrum/hartley_twiddles.h"

#include <cstddef>

namespace tobremak::hartley {

using simd::kLanes;
using simd::load;
using simd::store;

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

} // namespace tobremak::hartley
