// The block convolution tiled across output samples.
//
// Output i of a block sums `length` consecutive samples of one stream: the ring from its
// second-oldest sample to its newest, followed by the block itself. A tile computes several
// vectors of consecutive outputs at once, one output per lane, and every lane adds its products
// tap by tap, oldest sample first, to a sum of its own that starts at 0.0: each output sees exactly
// the operations of the direct form, in the same order. The independent sums of a tile hide the
// latency of the additions; no sum is ever split or reassociated.
//
// Outputs from length - 1 on read their window straight from the block. The earlier ones reach back
// into the ring; their windows are gathered, a bounded run of taps at a time, into a small scratch
// buffer on the stack, so neither the filter length nor the block size bounds the stack use.
// Filtering in place runs the block in chunks whose outputs wait in a stack buffer until the
// chunk's input has been pushed into the ring.
//
// One routine per instruction-set level is compiled from the same template (frame/simd_vectors.h)
// and chosen at run time through selectSimdKernel.
#include "fir/convolution.h"

#include "frame/simd_level.h"
#include "frame/simd_vectors.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tobremak {

namespace {

using simd::kLanes;
using simd::Vector2;
using simd::Vector4;
using simd::Vector8;

// Doubles of the gather buffer and of the in-place result buffer: 4 KiB each.
constexpr int kScratchSize = 512;
constexpr int kInPlaceChunk = 512;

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

// One step of the skewed schedule below: the samples window[s .. s + lanes - 1] are tap
// s - v * lanes of vector v, for the vectors First .. Last.
template <class V, int NV, int First, int Last>
[[gnu::always_inline]] inline void skewedStep(V (&sums)[NV], const double *window,
                                              const double *lastCoeff, std::ptrdiff_t s)
{
    constexpr int lanes = kLanes<V>;
    V samples;
    std::memcpy(&samples, window + s, sizeof samples);
#pragma GCC unroll 16
    for (int v = First; v <= Last; ++v) {
        const V product = samples * lastCoeff[v * lanes - s];
        sums[v] = sums[v] + product;
    }
}

// The first (NV - 1) * lanes steps, while vector v has not yet reached its tap 0 before step
// v * lanes: in the steps of block B the vectors 0 .. B take part.
template <class V, int NV, int B>
[[gnu::always_inline]] inline void rampUp(V (&sums)[NV], const double *window,
                                          const double *lastCoeff)
{
    if constexpr (B < NV - 1) {
        constexpr int lanes = kLanes<V>;
        for (int r = 0; r < lanes; ++r) {
            skewedStep<V, NV, 0, B>(sums, window, lastCoeff, B * lanes + r);
        }
        rampUp<V, NV, B + 1>(sums, window, lastCoeff);
    }
}

// The last (NV - 1) * lanes steps, after vector v has passed its last tap: in the steps of block B
// the vectors B + 1 .. NV - 1 take part.
template <class V, int NV, int B>
[[gnu::always_inline]] inline void rampDown(V (&sums)[NV], const double *window,
                                            const double *lastCoeff, std::ptrdiff_t taps)
{
    if constexpr (B < NV - 1) {
        constexpr int lanes = kLanes<V>;
        for (int r = 0; r < lanes; ++r) {
            skewedStep<V, NV, B + 1, NV - 1>(sums, window, lastCoeff, taps + B * lanes + r);
        }
        rampDown<V, NV, B + 1>(sums, window, lastCoeff, taps);
    }
}

// Adds taps 0 .. taps - 1 to the NV vectors of sums: lane j of vector v belongs to output
// v * lanes + j of the tile, whose tap t is window[v * lanes + j + t] times lastCoeff[-t]
// (coeffs[length - 1] meets the oldest sample). Every sum takes its taps in order, t = 0 first.
//
// The vectors run skewed, vector v a tap block of `lanes` behind vector v - 1, so that one load
// of window[s ..] serves all of them at once (tap s - v * lanes of vector v) and only the
// coefficients are loaded per vector. Too few taps for the skew run the vectors side by side.
template <class V, int NV>
[[gnu::always_inline]] inline void accumulateTaps(V (&sums)[NV], const double *window,
                                                  const double *lastCoeff, std::ptrdiff_t taps)
{
    constexpr int lanes = kLanes<V>;
    constexpr std::ptrdiff_t skew = (NV - 1) * lanes;
    if (NV > 1 && taps >= skew) {
        rampUp<V, NV, 0>(sums, window, lastCoeff);
        for (std::ptrdiff_t s = skew; s < taps; ++s) {
            skewedStep<V, NV, 0, NV - 1>(sums, window, lastCoeff, s);
        }
        rampDown<V, NV, 0>(sums, window, lastCoeff, taps);
        return;
    }
    for (std::ptrdiff_t t = 0; t < taps; ++t) {
        const double coefficient = lastCoeff[-t];
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) {
            V samples;
            std::memcpy(&samples, window + t + v * lanes, sizeof samples);
            const V product = samples * coefficient;
            sums[v] = sums[v] + product;
        }
    }
}

// NV * lanes consecutive outputs whose windows lie in one array: output k of the tile sums
// window[k .. k + length - 1].
template <class V, int NV>
[[gnu::always_inline]] inline void directTile(double *out, const double *window,
                                              const double *lastCoeff, std::ptrdiff_t length)
{
    V sums[NV];
    for (int v = 0; v < NV; ++v) {
        sums[v] = V{};
    }
    accumulateTaps<V, NV>(sums, window, lastCoeff, length);
    std::memcpy(out, sums, sizeof sums);
}

// The first `outputs` (at most NV * lanes) of the tile of outputs first, first + 1, ..., with the
// windows gathered from the stream into scratch (kScratchSize doubles), a run of taps at a time.
template <class V, int NV>
[[gnu::always_inline]] inline void gatheredTile(double *out, std::ptrdiff_t outputs,
                                                const Stream &stream, std::ptrdiff_t first,
                                                const double *coeffs, double *scratch)
{
    constexpr int width = NV * kLanes<V>;
    constexpr std::ptrdiff_t tapRun = kScratchSize - width + 1;
    V sums[NV];
    for (int v = 0; v < NV; ++v) {
        sums[v] = V{};
    }
    for (std::ptrdiff_t t0 = 0; t0 < stream.length; t0 += tapRun) {
        const std::ptrdiff_t taps = smaller(tapRun, stream.length - t0);
        copyStream(stream, first + 1 + t0, taps + width - 1, scratch);
        accumulateTaps<V, NV>(sums, scratch, coeffs + (stream.length - 1 - t0), taps);
    }
    double results[width];
    std::memcpy(results, sums, sizeof sums);
    std::memcpy(out, results, sizeof(double) * static_cast<std::size_t>(outputs));
}

// One block with out and in apart (count > 0).
template <class V, int NV>
[[gnu::always_inline]] inline int convolveApart(const double *coeffs, double *history, double *out,
                                                const double *in, int length, int count, int pos)
{
    constexpr int lanes = kLanes<V>;
    constexpr int width = NV * lanes;
    alignas(64) double scratch[kScratchSize];
    const Stream stream{history, in, length, count, pos};
    const double *lastCoeff = coeffs + (length - 1);

    // Outputs before length - 1 reach back into the ring.
    const std::ptrdiff_t head = count < length - 1 ? count : length - 1;
    std::ptrdiff_t i = 0;
    for (; i < head; i += width) {
        gatheredTile<V, NV>(out + i, smaller(width, count - i), stream, i, coeffs, scratch);
    }
    // From there on every window lies inside the block.
    for (; i + width <= count; i += width) {
        directTile<V, NV>(out + i, in + (i + 1 - length), lastCoeff, length);
    }
    for (; i + lanes <= count; i += lanes) {
        directTile<V, 1>(out + i, in + (i + 1 - length), lastCoeff, length);
    }
    if (i < count) {
        gatheredTile<V, 1>(out + i, count - i, stream, i, coeffs, scratch);
    }
    return storeBlock(history, in, length, count, pos);
}

// One block filtered in place (count > 0): each chunk's outputs wait in a stack buffer until the
// chunk's input is in the ring, where the outputs of the next chunk find it.
template <class V, int NV>
[[gnu::always_inline]] inline int convolveInPlace(const double *coeffs, double *history,
                                                  double *block, int length, int count, int pos)
{
    alignas(64) double results[kInPlaceChunk];
    for (std::ptrdiff_t i = 0; i < count; i += kInPlaceChunk) {
        const int n = static_cast<int>(smaller(kInPlaceChunk, count - i));
        pos = convolveApart<V, NV>(coeffs, history, results, block + i, length, n, pos);
        std::memcpy(block + i, results, sizeof(double) * static_cast<std::size_t>(n));
    }
    return pos;
}

template <class V, int NV>
[[gnu::always_inline]] inline int convolveWith(const double *coeffs, double *history, double *out,
                                               const double *in, int length, int count, int pos)
{
    if (out == in) {
        return convolveInPlace<V, NV>(coeffs, history, out, length, count, pos);
    }
    return convolveApart<V, NV>(coeffs, history, out, in, length, count, pos);
}

// One routine per level, each a tile of eight vectors of sums: enough independent additions to
// hide their latency, and few enough registers for the sixteen of SSE2 and AVX2.
constexpr int kTileVectors = 8;

int convolveScalar(const double *coeffs, double *history, double *out, const double *in, int length,
                   int count, int pos)
{
    return convolveWith<double, kTileVectors>(coeffs, history, out, in, length, count, pos);
}

using ConvolveFunction = int(const double *coeffs, double *history, double *out, const double *in,
                             int length, int count, int pos);

#if defined(__x86_64__)
int convolveSse2(const double *coeffs, double *history, double *out, const double *in, int length,
                 int count, int pos)
{
    return convolveWith<Vector2, kTileVectors>(coeffs, history, out, in, length, count, pos);
}

[[gnu::target("avx2")]] int convolveAvx2(const double *coeffs, double *history, double *out,
                                         const double *in, int length, int count, int pos)
{
    return convolveWith<Vector4, kTileVectors>(coeffs, history, out, in, length, count, pos);
}

[[gnu::target("avx512f")]] int convolveAvx512(const double *coeffs, double *history, double *out,
                                              const double *in, int length, int count, int pos)
{
    return convolveWith<Vector8, kTileVectors>(coeffs, history, out, in, length, count, pos);
}

constexpr SimdKernels<ConvolveFunction> kConvolveKernels{convolveScalar, convolveSse2, convolveAvx2,
                                                         convolveAvx512};
#else
constexpr SimdKernels<ConvolveFunction> kConvolveKernels{convolveScalar, nullptr, nullptr, nullptr};
#endif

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
    return selectSimdKernel(kConvolveKernels)(coeffs, history, out, in, length, count, pos);
}

} // namespace tobremak
