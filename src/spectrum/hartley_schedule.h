// The order in which the Hartley transform runs its stages: bit reversal with the blocks of 8, then
// the stages inside a chunk of 2^kDepthFirstLog2 elements chunk after chunk, two at a time, while
// the chunk is in the first-level cache, then the larger stages one by one over the whole array,
// each taking its twiddles a run at a time. The transform of sizes below one tile of the bit
// reversal runs element by element.
#pragma once

#include "frame/simd_vectors.h"
#include "spectrum/hartley_bit_reversal.h"
#include "spectrum/hartley_stages.h"
#include "spectrum/hartley_twiddles.h"

#include <cstddef>
#include <utility>

namespace tobremak::hartley {

using simd::kLanes;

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

// Transforms below one tile (N < 64), one element at a time.
inline void smallTransform(double *data, int size, int log2Size)
{
    for (int i = 0; i < size; ++i) {
        const auto j = static_cast<int>(reverseBits(i, log2Size));
        if (i < j) {
            const double x = data[i];
            data[i] = data[j];
            data[j] = x;
        }
    }
    for (int i = 0; i <= size - 2; i += 2) {
        const double x0 = data[i];
        const double x1 = data[i + 1];
        data[i] = x0 + x1;
        data[i + 1] = x0 - x1;
    }
    if (log2Size <= 1) {
        return;
    }
    for (int i = 0; i <= size - 4; i += 4) {
        const double x0 = data[i];
        const double x1 = data[i + 1];
        const double x2 = data[i + 2];
        const double x3 = data[i + 3];
        data[i] = x0 + x2;
        data[i + 1] = x1 + x3;
        data[i + 2] = x0 - x2;
        data[i + 3] = x1 - x3;
    }
    constexpr int largestHalf = kTile * kTile / 4;
    double ck[largestHalf];
    double sk[largestHalf];
    for (int s = 2; s < log2Size; ++s) {
        const std::ptrdiff_t half = std::ptrdiff_t{1} << s;
        Rotation rotation = startRotation(size, log2Size, s);
        advanceRotation(rotation, ck, sk, half / 2);
        stage<double>(data, size, half, ck, sk);
    }
}

} // namespace tobremak::hartley
