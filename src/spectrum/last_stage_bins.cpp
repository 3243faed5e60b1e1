// The analyser's fast path for frames of 1024 points and more. The last stage of the transform
// (L = N/2) keeps its outputs in registers: its butterfly k yields H[k] and H[N-k], the pair of bin
// k, and H[N/2-k] and H[N/2+k], the pair of bin N/2-k, so both bins (in dB, their quotients by the
// reference level) are formed there and only the upper half of the coefficients is stored; the
// square roots and divisions run beside the stage's twiddle recurrence, which bounds its time. The
// running means follow in one pass, in dB together with the log10 calls. Every lane performs the
// operations of one element in the plain order, and every NaN the frame and the accumulator
// receive is the canonical NaN.
//
// A full block apart from the frame is read by the transform's bit reversal itself, which forms
// each product with the window as it reads the element: no load pass of its own. That holds up to
// 2^kLargestLog2Size points, where the frame, the window and the block fit the second-level cache
// together. Beyond, the block's rows, read a power of two apart by the bit reversal, meet in the
// same cache sets, and the block is loaded and windowed first in one sequential sweep.
#include "spectrum/last_stage_bins.h"

#include "frame/canonical_nan.h"
#include "frame/simd_dispatch.h"
#include "frame/simd_vectors.h"
#include "spectrum/bin_lanes.h"
#include "spectrum/hartley_lanes.h"
#include "spectrum/hartley_schedule.h"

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
