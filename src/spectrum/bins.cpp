// The analyser's bins, in vector lanes. Every lane performs the operations of one element in the
// order of the plain passes: for a bin, the two squares (the partner's first), their sum, its
// square root and the division by sqrt(2) N; in dB the division by the reference level, log10 and
// the product with 20.0; for the mean the product with the block count, the sum with the bin and
// the division by the count plus one. Square roots and divisions are correctly rounded in every
// lane, so no bit differs from the one-element-at-a-time passes. Every NaN the frame and the
// accumulator receive, coefficient, bin or mean, is the canonical NaN. The lane operations
// themselves are those of bin_lanes.h, the same for both ways of forming the bins.
//
// Below 1024 points, a sweep after the transform. The bins are swept in chunks that stay in the
// first-level cache. Linear bins go from the magnitude straight into the mean in one loop. In dB
// the log10 calls, which no vector form gives bit for bit, take most of the time and leave the
// divider idle, so the sweep is pipelined over chunks of 32 bins held in a stack buffer: between
// the calls of one chunk run the square roots and divisions that form the next chunk's quotients
// and the scaling and mean of the previous chunk.
//
// From 1024 points on, the last stage of the transform (L = N/2) keeps its outputs in registers:
// its butterfly k yields H[k] and H[N-k], the pair of bin k, and H[N/2-k] and H[N/2+k], the pair of
// bin N/2-k, so both bins (in dB, their quotients by the reference level) are formed there and only
// the upper half of the coefficients is stored; the square roots and divisions run beside the
// stage's twiddle recurrence, which bounds its time. The running means follow in one pass, in dB
// together with the log10 calls.
//
// A full block apart from the frame is read by the transform's bit reversal itself, which forms
// each product with the window as it reads the element: no load pass of its own. That holds up to
// 2^kLargestLog2Size points, where the frame, the window and the block fit the second-level cache
// together. Beyond, the block's rows, read a power of two apart by the bit reversal, meet in the
// same cache sets, and the block is loaded and windowed first in one sequential sweep.
#include "spectrum/bins.h"

#include "frame/canonical_nan.h"
#include "frame/simd_dispatch.h"
#include "frame/simd_vectors.h"
#include "spectrum/bin_lanes.h"
#include "spectrum/hartley_lanes.h"
#include "spectrum/hartley_transform.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tobremak {
namespace {

using bins::BinLanes;
using hartley::takeLastLane;
using simd::kLanes;
using simd::reverseLanes;
using simd::Vector2;
using simd::Vector4;

// The sweep after the transform, below 1024 points.
constexpr int kChunk = 256;       // linear bins per sweep
constexpr int kDecibelChunk = 32; // dB bins per chunk: three chunks are 768 bytes of stack

// Bins k .. k + lanes - 1 (k >= 1): the partners H[N-k] .. come from the upper half in descending
// order, so they are loaded from H[N-k-lanes+1] on and reversed.
template <class V>
[[gnu::always_inline]] inline void binMagnitudes(V &bin, const double *frame, int size, int k,
                                                 const V &scale)
{
    V lower;
    V upper;
    simd::load(lower, frame + k);
    simd::load(upper, frame + size - k - (kLanes<V> - 1));
    reverseLanes(upper);
    bins::binOf(bin, upper, lower, scale);
}

// Bin 0 is its own partner.
[[gnu::always_inline]] inline void binZero(double &bin, const double *frame, double scale)
{
    bins::binOf(bin, frame[0], frame[0], scale);
}

// The lane constants in vectors and in one double, for the whole vectors and the rest.
template <class V> struct SweepLanes {
    BinLanes<V> wide;
    BinLanes<double> one;

    SweepLanes(int size, double refLevel, double blocks)
        : wide(size, refLevel, blocks), one(size, refLevel, blocks)
    {
    }
};

// Linear bins of [start, end), each written to the frame and folded into the mean.
template <class V, bool withMean>
[[gnu::always_inline]] inline void linearChunk(double *frame, int size, int start, int end,
                                               double *accumulator, const SweepLanes<V> &c)
{
    int k = start;
    if (k == 0) {
        binZero(frame[0], frame, c.one.scale);
        if constexpr (withMean) {
            bins::foldBins(frame, accumulator, c.one);
        }
        k = 1;
    }
    for (; k + kLanes<V> <= end; k += kLanes<V>) {
        V bin;
        binMagnitudes(bin, frame, size, k, c.wide.scale);
        simd::store(frame + k, bin);
        if constexpr (withMean) {
            bins::foldBins(frame + k, accumulator + k, c.wide);
        }
    }
    for (; k < end; ++k) {
        binMagnitudes(frame[k], frame, size, k, c.one.scale);
        if constexpr (withMean) {
            bins::foldBins(frame + k, accumulator + k, c.one);
        }
    }
}

// The quotients bin / refLevel of bins [start, end), written to level[0 .. end - start).
template <class V>
[[gnu::always_inline]] inline void binLevels(double *level, const double *frame, int size,
                                             int start, int end, const SweepLanes<V> &c)
{
    int k = start;
    if (k == 0) {
        double bin;
        binZero(bin, frame, c.one.scale);
        level[0] = bin / c.one.reference;
        k = 1;
    }
    for (; k + kLanes<V> <= end; k += kLanes<V>) {
        V bin;
        binMagnitudes(bin, frame, size, k, c.wide.scale);
        bin = bin / c.wide.reference;
        simd::store(level + k - start, bin);
    }
    for (; k < end; ++k) {
        double bin;
        binMagnitudes(bin, frame, size, k, c.one.scale);
        level[k - start] = bin / c.one.reference;
    }
}

// Bins k .. from their logarithms: the dB values into the frame, and into the mean when there is
// one.
template <class V>
[[gnu::always_inline]] inline void finishDecibelsAt(double *frame, int k, const double *logarithm,
                                                    double *accumulator, const BinLanes<V> &c)
{
    bins::finishDecibels(frame + k, logarithm, accumulator != nullptr ? accumulator + k : nullptr,
                         c);
}

// One chunk of the dB sweep, pipelined over three buffers: after each vector's worth of log10 calls
// of this chunk come the quotients of as many bins of chunk + 1 and the scaling and mean of as many
// of chunk - 1, so the square roots and divisions run while the calls do. The quotients of a chunk
// read the frame only at its own bins and in the upper half, which the scaling of the earlier
// chunks never writes; every bin goes through its own operations in the plain order.
template <class V, bool withQuotients, bool withFinish>
[[gnu::always_inline]] inline void decibelChunk(double *frame, int size, int chunk,
                                                double (&levels)[3][kDecibelChunk],
                                                double *accumulator, const BinLanes<V> &c)
{
    constexpr int lanes = kLanes<V>;
    double *current = levels[chunk % 3];
    double *ahead = levels[(chunk + 1) % 3];
    const double *behind = levels[(chunk + 2) % 3];
    const int aheadStart = (chunk + 1) * kDecibelChunk;
    const int behindStart = (chunk - 1) * kDecibelChunk;
    for (int i = 0; i < kDecibelChunk; i += lanes) {
        for (int lane = 0; lane < lanes; ++lane) {
            current[i + lane] = std::log10(current[i + lane]);
        }
        if constexpr (withQuotients) {
            V bin;
            binMagnitudes(bin, frame, size, aheadStart + i, c.scale);
            bin = bin / c.reference;
            simd::store(ahead + i, bin);
        }
        if constexpr (withFinish) {
            finishDecibelsAt(frame, behindStart + i, behind + i, accumulator, c);
        }
    }
}

template <class V>
[[gnu::always_inline]] inline void decibelSweep(double *frame, int size, double *accumulator,
                                                const SweepLanes<V> &c)
{
    const int bins = size / 2;
    double levels[3][kDecibelChunk];
    if (bins <= kDecibelChunk) { // one chunk, one step after the other
        binLevels<V>(levels[0], frame, size, 0, bins, c);
        for (int k = 0; k < bins; ++k) {
            levels[0][k] = std::log10(levels[0][k]);
        }
        int k = 0;
        for (; k + kLanes<V> <= bins; k += kLanes<V>) {
            finishDecibelsAt(frame, k, levels[0] + k, accumulator, c.wide);
        }
        for (; k < bins; ++k) {
            finishDecibelsAt(frame, k, levels[0] + k, accumulator, c.one);
        }
        return;
    }
    // bins is a power of two, so every chunk is full; chunk 0 holds bin 0 and a tail narrower than
    // a vector, the later chunks whole vectors only.
    const int chunks = bins / kDecibelChunk;
    binLevels<V>(levels[0], frame, size, 0, kDecibelChunk, c);
    decibelChunk<V, true, false>(frame, size, 0, levels, accumulator, c.wide);
    for (int chunk = 1; chunk + 1 < chunks; ++chunk) {
        decibelChunk<V, true, true>(frame, size, chunk, levels, accumulator, c.wide);
    }
    decibelChunk<V, false, true>(frame, size, chunks - 1, levels, accumulator, c.wide);
    const double *last = levels[(chunks - 1) % 3];
    for (int i = 0; i < kDecibelChunk; i += kLanes<V>) {
        finishDecibelsAt(frame, (chunks - 1) * kDecibelChunk + i, last + i, accumulator, c.wide);
    }
}

template <class V>
[[gnu::always_inline]] inline void spectrumStepWith(double *frame, int size, bool inDB,
                                                    double refLevel, double *accumulator,
                                                    double blocks)
{
    // The upper half keeps the transform's coefficients H[N/2] .. H[N-1], NaNs made canonical.
    int k = size / 2;
    for (; k + kLanes<V> <= size; k += kLanes<V>) {
        V h;
        simd::load(h, frame + k);
        canonicaliseNaN(h);
        simd::store(frame + k, h);
    }
    for (; k < size; ++k) {
        canonicaliseNaN(frame[k]);
    }
    const SweepLanes<V> c(size, refLevel, blocks);
    if (inDB) {
        decibelSweep<V>(frame, size, accumulator, c);
        return;
    }
    const int bins = size / 2;
    for (int start = 0; start < bins; start += kChunk) {
        const int end = bins - start < kChunk ? bins : start + kChunk;
        if (accumulator != nullptr) {
            linearChunk<V, true>(frame, size, start, end, accumulator, c);
        } else {
            linearChunk<V, false>(frame, size, start, end, accumulator, c);
        }
    }
}

// Levels past four lanes run the four-lane level's code (AVX2 on x86-64).
struct SpectrumStep {
    using Function = void(double *frame, int size, bool inDB, double refLevel, double *accumulator,
                          double blocks);
    static constexpr SimdLevel kWidest = widestSimdLevelUpTo(4);
    template <SimdLevel level>
    [[gnu::always_inline]] static void run(double *frame, int size, bool inDB, double refLevel,
                                           double *accumulator, double blocks)
    {
        spectrumStepWith<SimdVector<level>>(frame, size, inDB, refLevel, accumulator, blocks);
    }
};

// The bins out of the last stage, from 1024 points on; the bit reversal reads a whole block up to
// 2^kLargestLog2Size points.
constexpr int kLargestLog2Size = 14;

// The last stage's outputs of one vector of k (lanes in the order of k) turned into bins: P =
// H[L+k] and Q = H[N-k] are stored in the upper half, R = H[k] and U = H[L-k] only feed the bins
// k (pair Q, R) and L-k (pair P, U), which go to the lower half, with `quotients` divided by the
// reference level.
template <class V, bool quotients = false> struct LastStageBins {
    V scale;
    V reference;

    [[gnu::always_inline]] void operator()(double *frame, std::ptrdiff_t half, std::ptrdiff_t k,
                                           V &p, V &q, V &r, V &u) const
    {
        constexpr std::ptrdiff_t lanes = kLanes<V>;
        if (k + lanes > half / 2) {
            // The last lane is k = L/2, where L+k is N-k and k is L-k: the q and u writes are the
            // later ones, and both bins of the lane are bin L/2.
            takeLastLane(p, q);
            takeLastLane(r, u);
        }
        V upward;
        V downward;
        bins::binOf(upward, q, r, scale);
        bins::binOf(downward, p, u, scale);
        if constexpr (quotients) {
            upward = upward / reference;
            downward = downward / reference;
        }
        canonicaliseNaN(p);
        canonicaliseNaN(q);
        reverseLanes(q);
        reverseLanes(downward);
        simd::store(frame + (half + k), p);
        simd::store(frame + (2 * half - k - (lanes - 1)), q);
        simd::store(frame + k, upward);
        simd::store(frame + (half - k - (lanes - 1)), downward);
    }
};

template <class Wide, class Narrow>
[[gnu::always_inline]] inline void
windowedLinearSpectrumWith(double *frame, const double *window, int size, int log2Size,
                           const double *in, double *accumulator, double blocks)
{
    const BinLanes<Wide> c(size, 1.0, blocks);
    const LastStageBins<Wide> lastStage{c.scale, c.reference};
    hartley::transform<Wide, Narrow>(frame, size, log2Size, in, window, lastStage);
    canonicaliseNaN(frame[size / 2]);
    // Bin 0 is its own partner; no butterfly of the last stage touches it.
    bins::binOf(frame[0], frame[0], frame[0], bins::binScale(size));
    if (accumulator == nullptr) {
        return;
    }
    // The means in a pass of their own: their divisions, in the last stage, would hold up the
    // twiddle recurrence that the stage forms as it goes. size / 2 is a multiple of the lanes.
    for (int k = 0; k < size / 2; k += kLanes<Wide>) {
        bins::foldBins(frame + k, accumulator + k, c);
    }
}

// The dB bins from the quotients bin / refLevel in frame[0 .. size/2 - 1]: 20 log10 of each, and
// its mean. The products and means of each vector wait two vectors, so that they run while later
// log10 calls do rather than wait for the latest.
template <class V>
[[gnu::always_inline]] inline void decibelsOfQuotients(double *frame, int size, double *accumulator,
                                                       const BinLanes<V> &c)
{
    constexpr int lanes = kLanes<V>;
    constexpr int lag = 2 * lanes;
    const int bins = size / 2;
    for (int k = 0; k < bins; k += lanes) {
        for (int lane = 0; lane < lanes; ++lane) {
            frame[k + lane] = std::log10(frame[k + lane]);
        }
        if (k >= lag) {
            bins::finishDecibels(frame + k - lag, frame + k - lag, accumulator + k - lag, c);
        }
    }
    for (int k = bins - lag; k < bins; k += lanes) {
        bins::finishDecibels(frame + k, frame + k, accumulator + k, c);
    }
}

template <class Wide, class Narrow>
[[gnu::always_inline]] inline void
windowedDecibelSpectrumWith(double *frame, const double *window, int size, int log2Size,
                            const double *in, double refLevel, double *accumulator, double blocks)
{
    const BinLanes<Wide> c(size, refLevel, blocks);
    const LastStageBins<Wide, true> lastStage{c.scale, c.reference};
    hartley::transform<Wide, Narrow>(frame, size, log2Size, in, window, lastStage);
    canonicaliseNaN(frame[size / 2]);
    double bin;
    bins::binOf(bin, frame[0], frame[0], bins::binScale(size));
    frame[0] = bin / refLevel;
    decibelsOfQuotients<Wide>(frame, size, accumulator, c);
}

// Both at every level; levels past four lanes run the four-lane level's code (AVX2 on x86-64).
struct LinearSpectrum {
    using Function = void(double *frame, const double *window, int size, int log2Size,
                          const double *in, double *accumulator, double blocks);
    static constexpr SimdLevel kWidest = widestSimdLevelUpTo(4);
    template <SimdLevel level>
    [[gnu::always_inline]] static void run(double *frame, const double *window, int size,
                                           int log2Size, const double *in, double *accumulator,
                                           double blocks)
    {
        using V = SimdVector<level>;
        windowedLinearSpectrumWith<V, V>(frame, window, size, log2Size, in, accumulator, blocks);
    }
};

struct DecibelSpectrum {
    using Function = void(double *frame, const double *window, int size, int log2Size,
                          const double *in, double refLevel, double *accumulator, double blocks);
    static constexpr SimdLevel kWidest = widestSimdLevelUpTo(4);
    template <SimdLevel level>
    [[gnu::always_inline]] static void run(double *frame, const double *window, int size,
                                           int log2Size, const double *in, double refLevel,
                                           double *accumulator, double blocks)
    {
        using V = SimdVector<level>;
        windowedDecibelSpectrumWith<V, V>(frame, window, size, log2Size, in, refLevel, accumulator,
                                          blocks);
    }
};

} // namespace

void spectrumStep(double *frame, int size, bool inDB, double refLevel, double *accumulator,
                  double blocks)
{
    dispatchSimd<SpectrumStep>(frame, size, inDB, refLevel, accumulator, blocks);
}

bool readsWholeBlock(const double *frame, int size, int log2Size, const double *in, int count)
{
    if (count < size || !hartley::hasLargeStages(log2Size) || log2Size > kLargestLog2Size) {
        return false;
    }
    return !blocksOverlap(frame, in, size);
}

void windowedLinearSpectrum(double *frame, const double *window, int size, int log2Size,
                            const double *in, double *accumulator, double blocks)
{
    dispatchSimd<LinearSpectrum>(frame, window, size, log2Size, in, accumulator, blocks);
}

void windowedDecibelSpectrum(double *frame, const double *window, int size, int log2Size,
                             const double *in, double refLevel, double *accumulator, double blocks)
{
    dispatchSimd<DecibelSpectrum>(frame, window, size, log2Size, in, refLevel, accumulator, blocks);
}

} // namespace tobremak
