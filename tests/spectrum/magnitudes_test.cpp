#include "spectrum/magnitudes.h"

#include "analyser_levels.h"
#include "reference/plain_analyser.h"
#include "support/simd_levels.h"
#include "support/split_blocks.h"

#include <tobremak.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using split::bitsOf;
using split::expectSameBits;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Values whose arithmetic meets zeros of both signs, subnormals, squares that overflow or
// underflow, and infinities; and NaNs of either sign and of other payloads, one of them per trial:
// where two different NaNs meet in a sum, which of them the sum returns depends on the order of its
// operands in the machine code, and no order of the arithmetic itself decides it.
const double kSpecial[] = {0.0,
                           -0.0,
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min() * 7,
                           std::numeric_limits<double>::min(),
                           1e-160,
                           -1e160,
                           1e300,
                           std::numeric_limits<double>::max(),
                           kInf,
                           -kInf};
const double kNaNs[] = {std::numeric_limits<double>::quiet_NaN(),
                        -std::numeric_limits<double>::quiet_NaN(),
                        std::bit_cast<double>(std::uint64_t{0x7ff8000000012345}),
                        std::bit_cast<double>(std::uint64_t{0xfff80000000abcde})};

// Mostly ordinary values, with a special one at about one place in ten and the trial's NaN at about
// one in a hundred (none when nan is 0.0).
double drawValue(std::mt19937_64 &engine, double nan)
{
    const int special = static_cast<int>(std::size(kSpecial));
    const int k = std::uniform_int_distribution<int>(0, 10 * special)(engine);
    if (k < special) {
        return kSpecial[k];
    }
    if (k == special && nan != 0.0) {
        return nan;
    }
    return std::uniform_real_distribution<double>(-100.0, 100.0)(engine);
}

std::vector<double> drawValues(std::mt19937_64 &engine, int count, double nan)
{
    std::vector<double> values(static_cast<std::size_t>(count));
    for (double &v : values) {
        v = drawValue(engine, nan);
    }
    return values;
}

// The plain passes after the transform, one after the other.
void plainSpectrumStep(double *frame, int size, bool inDB, double refLevel, double *accumulator,
                       double blocks)
{
    const double scale = std::sqrt(2.0) * static_cast<double>(size);
    frame[0] = std::sqrt(frame[0] * frame[0] + frame[0] * frame[0]) / scale;
    for (int k = 1; k < size / 2; ++k) {
        frame[k] = std::sqrt(frame[size - k] * frame[size - k] + frame[k] * frame[k]) / scale;
    }
    if (inDB) {
        for (int k = 0; k < size / 2; ++k) {
            frame[k] = 20.0 * std::log10(frame[k] / refLevel);
        }
    }
    if (accumulator != nullptr) {
        for (int k = 0; k < size / 2; ++k) {
            accumulator[k] = (blocks * accumulator[k] + frame[k]) / (blocks + 1.0);
        }
    }
}

// Frames of several sizes (bins within one chunk and across several, an odd number of bins after
// bin 0 so that every vector width leaves a tail), linear and dB, with and without a mean, against
// the plain passes at every level.
TEST(Magnitudes, EverySimdLevelMatchesThePlainPassesBitForBit)
{
    std::mt19937_64 engine(77);
    const double refLevels[] = {1.0, 0.37, 0.0, 1e-300, kInf};
    const double blockCounts[] = {0.0, 1.0, 6.0, 2147483647.0};
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const analyser_levels::Forced forced(level);
        ASSERT_EQ(tobremak::magnitudesSimdLevel(), level);
        int trial = 0;
        for (int size : {4, 32, 64, 1024, 4096}) {
            for (int mode = 0; mode < 4; ++mode, ++trial) {
                SCOPED_TRACE(size);
                SCOPED_TRACE(mode);
                const bool inDB = mode >= 2;
                const bool withMean = mode % 2 == 1;
                const double nan = trial % 5 == 4 ? 0.0 : kNaNs[trial % 4];
                const double refLevel = refLevels[trial % std::size(refLevels)];
                const double blocks = blockCounts[trial % std::size(blockCounts)];
                const std::vector<double> coefficients = drawValues(engine, size, nan);
                const std::vector<double> mean = drawValues(engine, size, nan);

                std::vector<double> frame = coefficients;
                std::vector<double> accumulator = mean;
                tobremak::spectrumStep(frame.data(), size, inDB, refLevel,
                                       withMean ? accumulator.data() : nullptr, blocks);
                std::vector<double> expectedFrame = coefficients;
                std::vector<double> expectedMean = mean;
                plainSpectrumStep(expectedFrame.data(), size, inDB, refLevel,
                                  withMean ? expectedMean.data() : nullptr, blocks);
                expectSameBits(frame, expectedFrame);
                expectSameBits(accumulator, expectedMean);
            }
        }
    }
}

// Blocks shorter than the frame, as long, longer, empty and negative; windows with special values
// (0.0 times a negative, infinite or NaN window value is not +0.0); the block apart from the frame,
// the frame itself and overlapping it either way.
TEST(Magnitudes, LoadWindowedMatchesLoadThenWindowAtEveryLevel)
{
    std::mt19937_64 engine(78);
    constexpr int size = 64;
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const analyser_levels::Forced forced(level);
        int trial = 0;
        for (int count : {-3, 0, 1, 5, 63, 64, 65, 200}) {
            for (int offset : {-1000, 0, 3, -5}) { // -1000: a separate block
                SCOPED_TRACE(count);
                SCOPED_TRACE(offset);
                const double nan = kNaNs[trial++ % 4];
                const std::vector<double> window = drawValues(engine, size, nan);
                // The frame sits at index 8 of a wider buffer, so a block may start before it.
                const std::vector<double> start = drawValues(engine, size + 16 + 200, nan);
                std::vector<double> buffer = start;
                std::vector<double> separate = drawValues(engine, 200, nan);
                double *frame = buffer.data() + 8;
                const double *in = offset == -1000 ? separate.data() : frame + offset;

                std::vector<double> expected = start;
                double *expectedFrame = expected.data() + 8;
                const double *expectedIn =
                    offset == -1000 ? separate.data() : expectedFrame + offset;
                const int loaded = std::clamp(count, 0, size);
                std::memmove(expectedFrame, expectedIn,
                             sizeof(double) * static_cast<std::size_t>(loaded));
                std::fill(expectedFrame + loaded, expectedFrame + size, 0.0);
                for (int i = 0; i < size; ++i) {
                    expectedFrame[i] = expectedFrame[i] * window[static_cast<std::size_t>(i)];
                }

                tobremak::loadWindowed(frame, window.data(), size, in, count);
                expectSameBits(buffer, expected);
            }
        }
    }
}

// The whole analyser, linear and in dB, over a run of blocks of random lengths, against the plain
// analyser on a twin record: every spectrum, the running mean and the upper half of the frame.
TEST(Magnitudes, AnalyserMatchesThePlainAnalyserAtEveryLevel)
{
    std::mt19937_64 engine(79);
    std::uniform_int_distribution<int> blockSize(-2, 600);
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const analyser_levels::Forced forced(level);
        for (double refAmplitude : {-1.0, 0.5}) {
            SCOPED_TRACE(refAmplitude);
            TOBREMA_FHT fht{};
            TOBREMA_FHT twin{};
            ASSERT_EQ(TOBREMA_initFHT(&fht, 512, 44100.0, refAmplitude, 6.0), TOBREMA_OK);
            ASSERT_EQ(TOBREMA_initFHT(&twin, 512, 44100.0, refAmplitude, 6.0), TOBREMA_OK);
            for (int block = 0; block < 12; ++block) {
                const int count = blockSize(engine);
                const std::vector<double> in = drawValues(engine, count > 0 ? count : 1, 0.0);
                TOBREMA_doFHT(&fht, in.data(), count);
                reference::plainAnalyse(&twin, in.data(), count);
                expectSameBits({fht.frame, fht.frame + 512}, {twin.frame, twin.frame + 512});
                expectSameBits({fht.accumulator, fht.accumulator + 256},
                               {twin.accumulator, twin.accumulator + 256});
                EXPECT_EQ(fht.frameCount, twin.frameCount);
            }
            TOBREMA_doneFHT(&fht);
            TOBREMA_doneFHT(&twin);
        }
    }
}

} // namespace
