#include "spectrum/last_stage_bins.h"

#include "spectrum/analyser.h"

#include "reference/plain_analyser.h"
#include "support/same_bits.h"
#include "support/simd_levels.h"
#include "support/special_values.h"

#include <tobremak.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using support::expectSameBits;

// The bins come from the last stage from 1024 points on; the bit reversal reads only full blocks
// apart from the frame, up to 16384 points.
TEST(LastStageBins, ServesLargeFramesAndReadsOnlyFullSeparateBlocks)
{
    std::vector<double> buffer(3 * 16384);
    struct Case {
        int log2Size;
        std::ptrdiff_t inOffset; // of the block from the frame, which sits at 16384
        int countLess;           // the block's count is size - countLess
        bool taken;
    };
    const int n = 1024;
    const Case cases[] = {
        {10, n, 0, true},       // right after the frame
        {10, -n, 0, true},      // ending where the frame starts
        {10, 2 * n, -7, true},  // longer than the frame
        {10, n - 1, 0, false},  // sharing the frame's last element
        {10, -n + 1, 0, false}, // sharing its first
        {10, 0, 0, false},      // the frame itself
        {10, n, 1, false},      // one sample short
        {9, 512, 0, false},     // no stage beyond the cached chunks
        {14, 16384, 0, true},   // the largest size served
        {15, -16384, 0, false}, // beyond the second-level cache
    };
    for (const Case &c : cases) {
        const int size = 1 << c.log2Size;
        SCOPED_TRACE(testing::Message() << "N " << size << ", offset " << c.inOffset);
        const double *frame = buffer.data() + 16384;
        EXPECT_EQ(tobremak::readsWholeBlock(frame, size, c.log2Size, frame + c.inOffset,
                                            size - c.countLess),
                  c.taken);
        EXPECT_EQ(tobremak::binsFromLastStage(c.log2Size), c.log2Size >= 10);
    }
}

// The routines against the plain analyser on a record built around the same buffers,
// at sizes with one to seven stages beyond the cached chunks, linear and in dB, with the block read
// by the bit reversal (up to 16384 points) and loaded into the frame first, at every level. Blocks
// and windows hold zeros and subnormals among ordinary values; the dB reference level is ordinary,
// or zero at one size (no finite level at all).
TEST(LastStageBins, MatchesThePlainAnalyserAtEveryLevel)
{
    std::mt19937_64 engine(81);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::uniform_int_distribution<int> sprinkle(0, 15);
    auto values = [&](int count, double scale) {
        std::vector<double> v(static_cast<std::size_t>(count));
        for (double &x : v) {
            const int k = sprinkle(engine);
            x = k < static_cast<int>(std::size(special::kSmall)) && k % 2 == 1
                    ? special::kSmall[k]
                    : scale * uniform(engine);
        }
        return v;
    };
    const double blockCounts[] = {0.0, 3.0, 2147483647.0};
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const levels::Forced forced(level);
        int trial = 0;
        for (int log2Size : {10, 11, 13, 14, 16}) {
            for (int mode = 0; mode < 4; ++mode) {
                const bool inDB = mode % 2 == 1;
                const bool loaded = mode >= 2 || log2Size > 14;
                const int size = 1 << log2Size;
                SCOPED_TRACE(testing::Message() << "N " << size << (inDB ? " dB" : " linear")
                                                << (loaded ? ", loaded" : ", read"));
                const double refLevel = log2Size == 13 ? 0.0 : 0.37;
                const double blocks = blockCounts[trial % std::size(blockCounts)];
                ++trial;
                const std::vector<double> window = values(size, 1.0);
                const std::vector<double> in = values(size + 5, 100.0);
                const std::vector<double> mean = values(size / 2, 10.0);

                std::vector<double> frame = values(size, 1.0);
                const double *source = in.data();
                if (loaded) {
                    for (int i = 0; i < size; ++i) {
                        const auto j = static_cast<std::size_t>(i);
                        frame[j] = in[j] * window[j];
                    }
                    source = nullptr;
                }
                std::vector<double> accumulator = mean;
                if (inDB) {
                    tobremak::windowedDecibelSpectrum(frame.data(), window.data(), size, log2Size,
                                                      source, refLevel, accumulator.data(), blocks);
                } else {
                    tobremak::windowedLinearSpectrum(frame.data(), window.data(), size, log2Size,
                                                     source, accumulator.data(), blocks);
                }

                std::vector<double> expectedFrame(static_cast<std::size_t>(size));
                std::vector<double> expectedMean = mean;
                std::vector<double> twinWindow = window;
                TOBREMA_FHT twin{};
                twin.frame = expectedFrame.data();
                twin.accumulator = expectedMean.data();
                twin.window = twinWindow.data();
                twin.bins = size / 2;
                twin.size = size;
                twin.log2Size = log2Size;
                twin.inDB = inDB ? 1 : 0;
                twin.refLevel = inDB ? refLevel : 1.0;
                twin.frameCount = static_cast<int>(blocks);
                reference::plainAnalyse(&twin, in.data(), size + 5);
                expectSameBits(frame, expectedFrame, "frame");
                expectSameBits(accumulator, expectedMean, "mean");
            }
        }
    }
}

} // namespace
