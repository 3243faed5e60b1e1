// The block convolution tiled across output samples.
//
// Output i of a block sums `length` consecutive samples of one stream: the ring from its
// second-oldest sample to its newest, followed by the block itself. A tile computes several
// vectors of outputs at once, one output per lane, and every lane adds its products tap by tap,
// oldest sample first, to a sum of its own that starts at 0.0: each output sees exactly the
// operations of the direct form, in the same order. The independent sums of a tile hide the
// latency of the additions; no sum is ever split or reassociated. A sum that is a NaN is written
// as the canonical NaN, whichever NaN its additions left.
//
// The lanes of a vector run staggered: lane j is j taps behind lane 0 and computes the output 2j
// places after lane 0's. In every step lane j then reads the sample j places after lane 0's and the
// coefficient j places after lane 0's, so both operands of a vector product are plain loads of
// consecutive doubles, the coefficients straight from the kernel, with no spreading of one value
// over the lanes. Two vectors, one output apart, fill the gaps between each other's outputs; the
// second reads in each step the samples the first reads in the next, and all the pairs of a tile
// share each coefficient vector. Lane j starts j steps late and ends j steps late: in those few
// steps the lanes outside their taps keep their sums unchanged.
//
// Outputs from length - 1 on read their window straight from the block. The earlier ones reach back
// into the ring; their windows are gathered, a bounded run of taps at a time, into a small scratch
// buffer on the stack, so neither the filter length nor the block size bounds the stack use.
// Filtering in place runs the block in chunks whose outputs wait in a stack buffer until the
// chunk's input has been pushed into the ring.
//
// One routine per instruction-set level is compiled from the same template (frame/simd_vectors.h)
// and chosen at run time (frame/simd_dispatch.h).

// GCC's predictive commoning (on at -O3) would carry the samples that later steps read again
// across the iterations of the tile loop, in more registers than there are: the spills cost more
// than the loads they save. It comes before the includes, so that it also holds for the level
// entries of frame/simd_dispatch.h, into which the tile loop is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-predictive-commoning")
#endif
#include "fir/convolution.h"

#include "frame/canonical_nan.h"
#include "frame/simd_dispatch.h"
#include "frame/simd_vectors.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tobremak {

namespace {

using simd::kLanes;
using simd::load;
using simd::Vector2;
using simd::Vector4;
using simd::Vector8;

// Doubles of the gather buffer and of the in-place result buffer: 4 KiB each.
constexpr int kScratchSize = 512;
constexpr int kInPlaceChunk = 512;

// Steps of the tile loop unrolled together: their coefficient vectors stay in registers beside the
// tile's sums.
constexpr int kUnrolledSteps = 4;

std::ptrdiff_t smaller(std::ptrdiff_t a, std::ptrdiff_t b)
{
    return a < b ? a : b;
}

// The samples one call reads, as a single sequence indexed from 1: stream[m] for 1 <= m < length
// is the ring from history[pos + 1] on, wrapping, so stream[length - 1] is the newest stored
// sample; stream[length + i] is in[i]; past the block it reads 0.0, the padding of a tile that
// runs beyond the last output. Output i sums stream[i + 1 .. i + length].
struct Stream {
    const double *history;
    const double *in;
    std::ptrdiff_t length;
    std::ptrdiff_t count;
    std::ptrdiff_t pos;
};

// Copies stream[from .. from + n - 1] (from >= 1) to dst, a contiguous piece at a time.
void copyStream(const Stream &stream, std::ptrdiff_t from, std::ptrdiff_t n, double *dst)
{
    while (n > 0) {
        std::ptrdiff_t run;
        if (from < stream.length) {
            std::ptrdiff_t at = stream.pos + from;
            if (at >= stream.length) {
                at -= stream.length;
            }
            run = smaller(n, smaller(stream.length - from, stream.length - at));
            std::memcpy(dst, stream.history + at, sizeof(double) * static_cast<std::size_t>(run));
        } else if (from < stream.length + stream.count) {
            run = smaller(n, stream.length + stream.count - from);
            std::memcpy(dst, stream.in + (from - stream.length),
                        sizeof(double) * static_cast<std::size_t>(run));
        } else {
            run = n;
            std::memset(dst, 0, sizeof(double) * static_cast<std::size_t>(run));
        }
        dst += run;
        from += run;
        n -= run;
    }
}

// The lane masks that go with each vector type: all bits set in a lane that takes part in a step.
template <class V> struct MaskOf;
template <> struct MaskOf<Vector2> {
    using type = std::int64_t __attribute__((vector_size(16)));
};
template <> struct MaskOf<Vector4> {
    using type = std::int64_t __attribute__((vector_size(32)));
};
template <> struct MaskOf<Vector8> {
    using type = std::int64_t __attribute__((vector_size(64)));
};

// The steps of one run of `taps` taps in which some lanes lie outside the run: the first lanes - 1
// steps, before lane j has reached its tap 0 in step j, and the last min(lanes - 1, taps), after
// lane j has passed its last tap in step taps - 1 + j. Each step has its coefficient vector, 0.0
// in the lanes that sit out, and its mask. Lane j of step s takes tap s - j.
template <class V> struct EdgeSteps {
    static constexpr int lanes = kLanes<V>;
    // At least one entry: the scalar level has no such steps.
    static constexpr int capacity = lanes > 1 ? 2 * (lanes - 1) : 1;
    double coeffs[capacity][lanes];
    std::int64_t masks[capacity][lanes];
    std::ptrdiff_t lastFrom; // the first of the last steps
    int lastSteps;

    // lastCoeff[-t] is the coefficient of tap t of the run.
    EdgeSteps(const double *lastCoeff, std::ptrdiff_t taps)
    {
        lastFrom = taps > lanes - 1 ? taps : lanes - 1;
        lastSteps = static_cast<int>(taps + lanes - 1 - lastFrom);
        for (int e = 0; e < lanes - 1 + lastSteps; ++e) {
            const std::ptrdiff_t s = e < lanes - 1 ? e : lastFrom + (e - (lanes - 1));
            for (int j = 0; j < lanes; ++j) {
                const std::ptrdiff_t t = s - j;
                const bool inside = t >= 0 && t < taps;
                coeffs[e][j] = inside ? lastCoeff[-t] : 0.0;
                masks[e][j] = inside ? -1 : 0;
            }
        }
    }
};

// Pair p of a tile: its vector 0 has lane j on output 2 * lanes * p + 2j, its vector 1 on the
// output after that. In step s, lane j of vector h takes tap s - j of its output, the sample
// window[2 * lanes * p + h + s + j] times the coefficient lastCoeff[j - s].
template <class V>
[[gnu::always_inline]] inline const double *pairSamples(const double *window, int pair,
                                                        std::ptrdiff_t s)
{
    return window + 2 * kLanes<V> * pair + s;
}

// One step in which some lanes sit out: they keep their sums.
template <class V, int NP>
[[gnu::always_inline]] inline void edgeStep(V (&sums)[2 * NP], const double *window,
                                            const EdgeSteps<V> &edges, int e, std::ptrdiff_t s)
{
    using Mask = typename MaskOf<V>::type;
    V coefficients;
    Mask inside;
    load(coefficients, edges.coeffs[e]);
    std::memcpy(&inside, edges.masks[e], sizeof inside);
#pragma GCC unroll 16
    for (int p = 0; p < NP; ++p) {
        const double *x = pairSamples<V>(window, p, s);
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            V samples;
            load(samples, x + h);
            const V product = samples * coefficients;
            const V sum = sums[2 * p + h] + product;
            sums[2 * p + h] = inside ? sum : sums[2 * p + h];
        }
    }
}

// U consecutive steps from s on in which every lane takes part; all pairs share each step's
// coefficient vector.
template <class V, int NP, int U>
[[gnu::always_inline]] inline void fullSteps(V (&sums)[2 * NP], const double *window,
                                             const double *lastCoeff, std::ptrdiff_t s)
{
#pragma GCC unroll 16
    for (int u = 0; u < U; ++u) {
        V coefficients;
        load(coefficients, lastCoeff - (s + u));
#pragma GCC unroll 16
        for (int p = 0; p < NP; ++p) {
            const double *x = pairSamples<V>(window, p, s + u);
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                V samples;
                load(samples, x + h);
                const V product = samples * coefficients;
                sums[2 * p + h] = sums[2 * p + h] + product;
            }
        }
    }
}

// Adds taps 0 .. taps - 1 of a run (taps >= 1) to the sums of NP pairs, the coefficient of tap t
// being lastCoeff[-t], in taps + lanes - 1 staggered steps.
template <class V, int NP>
[[gnu::always_inline]] inline void accumulateTaps(V (&sums)[2 * NP], const double *window,
                                                  const double *lastCoeff, std::ptrdiff_t taps,
                                                  const EdgeSteps<V> &edges)
{
    constexpr int lanes = kLanes<V>;
    if constexpr (lanes > 1) {
        for (int e = 0; e < lanes - 1; ++e) {
            edgeStep<V, NP>(sums, window, edges, e, e);
        }
    }
    std::ptrdiff_t s = lanes - 1;
    for (; s + kUnrolledSteps <= taps; s += kUnrolledSteps) {
        fullSteps<V, NP, kUnrolledSteps>(sums, window, lastCoeff, s);
    }
    for (; s < taps; ++s) {
        fullSteps<V, NP, 1>(sums, window, lastCoeff, s);
    }
    if constexpr (lanes > 1) {
        for (int e = 0; e < edges.lastSteps; ++e) {
            edgeStep<V, NP>(sums, window, edges, lanes - 1 + e, edges.lastFrom + e);
        }
    }
}

// Writes the first `outputs` outputs of a tile of NP pairs, in order, to out, each NaN as the
// canonical one.
template <class V, int NP>
[[gnu::always_inline]] inline void storeTile(double *out, std::ptrdiff_t outputs,
                                             const V (&sums)[2 * NP])
{
    constexpr int lanes = kLanes<V>;
    double lanesOf[2 * NP][lanes];
    if constexpr (lanes > 1) {
        for (int v = 0; v < 2 * NP; ++v) {
            V sum = sums[v];
            canonicaliseNaN(sum);
            std::memcpy(lanesOf[v], &sum, sizeof sum);
        }
    } else {
        std::memcpy(lanesOf, sums, sizeof sums);
    }
    double results[2 * NP * lanes];
    for (int p = 0; p < NP; ++p) {
        for (int h = 0; h < 2; ++h) {
            for (int j = 0; j < lanes; ++j) {
                results[2 * lanes * p + h + 2 * j] = lanesOf[2 * p + h][j];
            }
        }
    }
    if constexpr (lanes == 1) {
        // Two outputs at a time (a tile holds an even number): a selection on each lone sum would
        // keep the compiler from running the tile's sums side by side in vector registers.
        for (int k = 0; k < 2 * NP; k += 2) {
            Vector2 pair;
            load(pair, results + k);
            canonicaliseNaN(pair);
            simd::store(results + k, pair);
        }
    }
    std::memcpy(out, results, sizeof(double) * static_cast<std::size_t>(outputs));
}

// 2 * NP * lanes consecutive outputs whose windows lie in one array: output k of the tile sums
// window[k .. k + length - 1].
template <class V, int NP>
[[gnu::always_inline]] inline void directTile(double *out, const double *window,
                                              const double *lastCoeff, std::ptrdiff_t length,
                                              const EdgeSteps<V> &edges)
{
    V sums[2 * NP];
    for (V &sum : sums) {
        sum = V{};
    }
    accumulateTaps<V, NP>(sums, window, lastCoeff, length, edges);
    storeTile<V, NP>(out, 2 * NP * kLanes<V>, sums);
}

// The first `outputs` (at most 2 * NP * lanes) of the tile of outputs first, first + 1, ..., with
// the windows gathered from the stream into scratch (kScratchSize doubles), a run of taps at a
// time.
template <class V, int NP>
[[gnu::always_inline]] inline void gatheredTile(double *out, std::ptrdiff_t outputs,
                                                const Stream &stream, std::ptrdiff_t first,
                                                const double *coeffs, double *scratch)
{
    constexpr int width = 2 * NP * kLanes<V>;
    constexpr std::ptrdiff_t tapRun = kScratchSize - width + 1;
    V sums[2 * NP];
    for (V &sum : sums) {
        sum = V{};
    }
    for (std::ptrdiff_t t0 = 0; t0 < stream.length; t0 += tapRun) {
        const std::ptrdiff_t taps = smaller(tapRun, stream.length - t0);
        const double *lastCoeff = coeffs + (stream.length - 1 - t0);
        copyStream(stream, first + 1 + t0, taps + width - 1, scratch);
        accumulateTaps<V, NP>(sums, scratch, lastCoeff, taps, EdgeSteps<V>(lastCoeff, taps));
    }
    storeTile<V, NP>(out, outputs, sums);
}

// One routine per level, each a tile of eight vectors of sums: enough independent additions to
// hide their latency, and few enough registers, beside the coefficient vectors, for the sixteen of
// SSE2 and AVX2.
constexpr int kTilePairs = 4;

// One block with out and in apart (count > 0).
template <class V>
[[gnu::always_inline]] inline int convolveApart(const double *coeffs, double *history, double *out,
                                                const double *in, int length, int count, int pos)
{
    constexpr int pairWidth = 2 * kLanes<V>;
    constexpr int width = kTilePairs * pairWidth;
    alignas(64) double scratch[kScratchSize];
    const Stream stream{history, in, length, count, pos};
    const double *lastCoeff = coeffs + (length - 1);

    // Outputs before length - 1 reach back into the ring.
    const std::ptrdiff_t head = count < length - 1 ? count : length - 1;
    std::ptrdiff_t i = 0;
    for (; i < head; i += width) {
        gatheredTile<V, kTilePairs>(out + i, smaller(width, count - i), stream, i, coeffs, scratch);
    }
    // From there on every window lies inside the block.
    if (i + pairWidth <= count) {
        const EdgeSteps<V> edges(lastCoeff, length);
        for (; i + width <= count; i += width) {
            directTile<V, kTilePairs>(out + i, in + (i + 1 - length), lastCoeff, length, edges);
        }
        for (; i + pairWidth <= count; i += pairWidth) {
            directTile<V, 1>(out + i, in + (i + 1 - length), lastCoeff, length, edges);
        }
    }
    if (i < count) {
        gatheredTile<V, 1>(out + i, count - i, stream, i, coeffs, scratch);
    }
    return storeBlock(history, in, length, count, pos);
}

// One block filtered in place (count > 0): each chunk's outputs wait in a stack buffer until the
// chunk's input is in the ring, where the outputs of the next chunk find it.
template <class V>
[[gnu::always_inline]] inline int convolveInPlace(const double *coeffs, double *history,
                                                  double *block, int length, int count, int pos)
{
    alignas(64) double results[kInPlaceChunk];
    for (std::ptrdiff_t i = 0; i < count; i += kInPlaceChunk) {
        const int n = static_cast<int>(smaller(kInPlaceChunk, count - i));
        pos = convolveApart<V>(coeffs, history, results, block + i, length, n, pos);
        std::memcpy(block + i, results, sizeof(double) * static_cast<std::size_t>(n));
    }
    return pos;
}

template <class V>
[[gnu::always_inline]] inline int convolveWith(const double *coeffs, double *history, double *out,
                                               const double *in, int length, int count, int pos)
{
    if (out == in) {
        return convolveInPlace<V>(coeffs, history, out, length, count, pos);
    }
    return convolveApart<V>(coeffs, history, out, in, length, count, pos);
}

// avx512 has code of its own: a tile of eight-lane vectors.
struct Convolve {
    using Function = int(const double *coeffs, double *history, double *out, const double *in,
                         int length, int count, int pos);
    static constexpr SimdLevel kWidest = kWidestSimdLevel;
    template <SimdLevel level>
    [[gnu::always_inline]] static int run(const double *coeffs, double *history, double *out,
                                          const double *in, int length, int count, int pos)
    {
        return convolveWith<SimdVector<level>>(coeffs, history, out, in, length, count, pos);
    }
};

} // namespace

int storeBlock(double *history, const double *in, int length, int count, int pos)
{
    const std::ptrdiff_t kept = count < length ? count : length;
    const std::ptrdiff_t skipped = count - kept;
    const std::ptrdiff_t at = (pos + skipped % length) % length;
    const std::ptrdiff_t first = smaller(kept, length - at);
    std::memcpy(history + at, in + skipped, sizeof(double) * static_cast<std::size_t>(first));
    std::memcpy(history, in + skipped + first,
                sizeof(double) * static_cast<std::size_t>(kept - first));
    // Summed wider than int: pos and count % length may each come close to the largest int.
    return static_cast<int>((std::ptrdiff_t{pos} + count % length) % length);
}

int convolveBlock(const double *coeffs, double *history, double *out, const double *in, int length,
                  int count, int pos)
{
    if (count <= 0) {
        return pos;
    }
    return dispatchSimd<Convolve>(coeffs, history, out, in, length, count, pos);
}

} // namespace tobremak
