// The analyser's fused pass after the transform, in vector lanes. Every lane performs the
// operations of one element in the order of the plain passes: for a bin, the two squares (the
// partner's first), their sum, its square root and the division by sqrt(2) N; in dB the division by
// the reference level, log10 and the product with 20.0; for the mean the product with the block
// count, the sum with the bin and the division by the count plus one. Square roots and divisions
// are correctly rounded in every lane, so no bit differs from the one-element-at-a-time passes.
// Every NaN the frame and the accumulator receive, coefficient, bin or mean, is the canonical NaN.
//
// The bins are swept in chunks that stay in the first-level cache. Linear bins go from the
// magnitude straight into the mean in one loop. In dB the log10 calls, which no vector form gives
// bit for bit, take most of the time and leave the divider idle, so the sweep is pipelined over
// chunks of 32 bins held in a stack buffer: between the calls of one chunk run the square roots and
// divisions that form the next chunk's quotients and the scaling and mean of the previous chunk.
#include "spectrum/magnitudes.h"

#include "frame/canonical_nan.h"
#include "frame/simd_dispatch.h"
#include "frame/simd_vectors.h"
#include "spectrum/bin_lanes.h"

#include <cmath>
#include <cstdint>

namespace tobremak {

namespace {

using bins::BinLanes;
using simd::kLanes;
using simd::reverseLanes;
using simd::Vector2;
using simd::Vector4;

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

} // namespace

void spectrumStep(double *frame, int size, bool inDB, double refLevel, double *accumulator,
                  double blocks)
{
    dispatchSimd<SpectrumStep>(frame, size, inDB, refLevel, accumulator, blocks);
}

} // namespace tobremak
