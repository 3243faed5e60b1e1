#include "spectrum/bins.h"

#include "spectrum/analyser.h"

#include "reference/plain_analyser.h"
#include "support/same_bits.h"
#include "support/simd_levels.h"
#include "support/special_values.h"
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
using support::expectSameBits;

constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<double> drawValues(special::Values &draw, int count)
{
    std::vector<double> values(static_cast<std::size_t>(count));
    for (double &v : values) {
        v = draw();
    }
    return values;
}

// The plain passes after the transform, one after the other; every NaN in the frame and the mean
// the canonical one.
void plainSpectrumStep(double *frame, int size, bool inDB, double refLevel, double *accumulator,
                       double blocks)
{
    const double scale = std::sqrt(2.0) * static_cast<double>(size);
    frame[0] = reference::plainBin(frame[0], frame[0], scale);
    for (int k = 1; k < size / 2; ++k) {
        frame[k] = reference::plainBin(frame[size - k], frame[k], scale);
    }
    if (inDB) {
        for (int k = 0; k < size / 2; ++k) {
            frame[k] = 20.0 * std::log10(frame[k] / refLevel);
        }
    }
    for (int k = 0; k < size; ++k) {
        frame[k] = reference::canonical(frame[k]);
    }
    if (accumulator != nullptr) {
        for (int k = 0; k < size / 2; ++k) {
            accumulator[k] =
                reference::canonical((blocks * accumulator[k] + frame[k]) / (blocks + 1.0));
        }
    }
}

// Frames of several sizes (bins within one chunk and across two and many, an odd number of bins
// after bin 0 so that every vector width leaves a tail), linear and dB, with and without a mean,
// against the plain passes at every level.
TEST(SweepBins, EverySimdLevelMatchesThePlainPassesBitForBit)
{
    std::mt19937_64 engine(77);
    const double refLevels[] = {1.0, 0.37, 0.0, 1e-300, kInf};
    const double blockCounts[] = {0.0, 1.0, 6.0, 2147483647.0};
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const levels::Forced forced(level);
        ASSERT_EQ(tobremak::activeSimdLevel(), level);
        int trial = 0;
        for (int size : {4, 32, 64, 128, 256, 1024, 4096}) {
            for (int mode = 0; mode < 4; ++mode, ++trial) {
                SCOPED_TRACE(size);
                SCOPED_TRACE(mode);
                const bool inDB = mode >= 2;
                const bool withMean = mode % 2 == 1;
                special::Values draw(engine, special::trialNaN(trial), 100.0);
                const double refLevel = refLevels[trial % std::size(refLevels)];
                const double blocks = blockCounts[trial % std::size(blockCounts)];
                const std::vector<double> coefficients = drawValues(draw, size);
                const std::vector<double> mean = drawValues(draw, size);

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

// A block for the whole analyser, of kind 0, 1, 2 or 3. A NaN anywhere in a block spreads through
// the whole transform and stays in the mean, so only kind 3 has one: the special values with the
// run's NaN. The others are ordinary values with zeros and subnormals among them (kind 0), and the
// same scaled so far down that the squares of the bins are subnormal (1) or so far up that they
// overflow to infinity (2).
std::vector<double> analyserBlock(std::mt19937_64 &engine, special::Values &draw, int kind,
                                  int count)
{
    std::vector<double> block(static_cast<std::size_t>(count > 0 ? count : 1));
    if (kind == 3) {
        for (double &v : block) {
            v = draw();
        }
        return block;
    }
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::uniform_int_distribution<int> sprinkle(0, 15);
    const int exponents[] = {0, -545, 505};
    const int exponent = exponents[kind];
    for (double &v : block) {
        const int k = sprinkle(engine);
        v = k < static_cast<int>(std::size(special::kSmall)) && k % 2 == 0
                ? special::kSmall[k]
                : std::ldexp(uniform(engine), exponent);
    }
    return block;
}

// The whole analyser, linear and in dB, over a run of blocks of random lengths, against the plain
// analyser on a twin record: every spectrum, the running mean and the upper half of the frame. The
// sizes reach past the transform's cached chunks, where the bins come from its last stage and full
// blocks are read by its bit reversal; the frame itself as the block, blocks that overlap it and
// short blocks are loaded first.
TEST(SweepBins, AnalyserMatchesThePlainAnalyserAtEveryLevel)
{
    std::mt19937_64 engine(79);
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const levels::Forced forced(level);
        int run = 0;
        for (int size : {512, 1024, 4096}) {
            for (double refAmplitude : {-1.0, 0.5}) {
                SCOPED_TRACE(testing::Message()
                             << "N " << size << ", refAmplitude " << refAmplitude);
                TOBREMA_FHT fht{};
                TOBREMA_FHT twin{};
                ASSERT_EQ(TOBREMA_initFHT(&fht, size, 44100.0, refAmplitude, 6.0), TOBREMA_OK);
                ASSERT_EQ(TOBREMA_initFHT(&twin, size, 44100.0, refAmplitude, 6.0), TOBREMA_OK);
                const auto half = static_cast<std::size_t>(size / 2);
                // Mostly full blocks and longer ones, now and then a short or empty one.
                std::uniform_int_distribution<int> blockSize(-2, size + size / 4);
                // One NaN for the whole run, in its last block.
                special::Values draw(engine, special::trialNaN(run++), 100.0);
                for (int block = 0; block < 12; ++block) {
                    SCOPED_TRACE(block);
                    int count = blockSize(engine);
                    count =
                        block % 3 == 0 ? size : (block % 3 == 1 ? std::max(count, size) : count);
                    const std::vector<double> in =
                        analyserBlock(engine, draw, block == 11 ? 3 : block % 3, count);
                    if (block == 7) {
                        // The frame itself, then a block starting inside it.
                        std::copy_n(in.begin(), std::min(count, size), fht.frame);
                        std::copy_n(in.begin(), std::min(count, size), twin.frame);
                        TOBREMA_doFHT(&fht, fht.frame, std::min(count, size));
                        reference::plainAnalyse(&twin, twin.frame, std::min(count, size));
                        std::copy_n(in.begin(), size, fht.frame);
                        std::copy_n(in.begin(), size, twin.frame);
                        TOBREMA_doFHT(&fht, fht.frame + 3, size - 3);
                        reference::plainAnalyse(&twin, twin.frame + 3, size - 3);
                    } else {
                        TOBREMA_doFHT(&fht, in.data(), count);
                        reference::plainAnalyse(&twin, in.data(), count);
                    }
                    expectSameBits({fht.frame, fht.frame + size}, {twin.frame, twin.frame + size});
                    expectSameBits({fht.accumulator, fht.accumulator + half},
                                   {twin.accumulator, twin.accumulator + half});
                    EXPECT_EQ(fht.frameCount, twin.frameCount);
                }
                TOBREMA_doneFHT(&fht);
                TOBREMA_doneFHT(&twin);
            }
        }
    }
}

// Bins of extreme but finite blocks: the sum of squares of a bin's coefficients overflows for
// amplitudes above about 1e150 and underflows below about 1e-160, and such a bin is computed from
// the coefficients scaled by a power of two. A block scaled by 2^k (k = 520, -560) then gives the
// unit block's bins scaled by 2^k, bit for bit, at every level and on both sides of the path
// switch (the bins of the sweep below 1024 points, those of the last stage, with the block read by
// the bit reversal or loaded first); in dB each reads the unit block's level plus 20 log10 2^k. The
// tones of the amplitudes 1e151 and 1e-170 read finite, at their level.
TEST(SweepBins, ExtremeAmplitudesGiveScaledBins)
{
    std::mt19937_64 engine(9);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const levels::Forced forced(level);
        for (int size : {32, 512, 1024, 4096, 32768}) {
            SCOPED_TRACE(testing::Message() << "N " << size);
            std::vector<double> unit(static_cast<std::size_t>(size));
            for (int n = 0; n < size; ++n) {
                unit[static_cast<std::size_t>(n)] =
                    0.5 * std::sin(0.3 * n) + 0.25 * uniform(engine);
            }
            const auto spectrumOf = [size](const std::vector<double> &block, double refAmplitude) {
                TOBREMA_FHT fht{};
                EXPECT_EQ(TOBREMA_initFHT(&fht, size, 48000.0, refAmplitude, 6.0), TOBREMA_OK);
                TOBREMA_doFHT(&fht, block.data(), size);
                std::vector<double> bins(fht.frame, fht.frame + size / 2);
                TOBREMA_doneFHT(&fht);
                return bins;
            };
            const std::vector<double> unitLinear = spectrumOf(unit, -1.0);
            const std::vector<double> unitDecibels = spectrumOf(unit, 1.0);
            for (int k : {520, -560}) {
                SCOPED_TRACE(testing::Message() << "2^" << k);
                std::vector<double> scaled(unit);
                std::vector<double> expected(unitLinear);
                for (double &x : scaled) {
                    x = std::ldexp(x, k);
                }
                for (double &x : expected) {
                    x = std::ldexp(x, k);
                }
                expectSameBits(spectrumOf(scaled, -1.0), expected, "linear bins");
                const std::vector<double> decibels = spectrumOf(scaled, 1.0);
                const double shift = 20.0 * std::log10(std::ldexp(1.0, k));
                for (std::size_t b = 0; b < decibels.size(); ++b) {
                    ASSERT_NEAR(decibels[b], unitDecibels[b] + shift, 1e-9) << "bin " << b;
                }
            }
            for (double amplitude : {1e151, 1e-170}) {
                SCOPED_TRACE(testing::Message() << "amplitude " << amplitude);
                std::vector<double> tone(static_cast<std::size_t>(size));
                for (int n = 0; n < size; ++n) {
                    tone[static_cast<std::size_t>(n)] = amplitude * std::sin(0.3 * n);
                }
                std::vector<double> reference(tone);
                for (double &x : reference) {
                    x = x / amplitude;
                }
                const std::vector<double> decibels = spectrumOf(tone, 1.0);
                const std::vector<double> unitTone = spectrumOf(reference, 1.0);
                for (std::size_t b = 0; b < decibels.size(); ++b) {
                    ASSERT_TRUE(std::isfinite(decibels[b])) << "bin " << b << ": " << decibels[b];
                    ASSERT_NEAR(decibels[b], unitTone[b] + 20.0 * std::log10(amplitude), 1e-6)
                        << "bin " << b;
                }
            }
        }
    }
}

// The analyser against the plain analyser over blocks whose magnitudes span the double range:
// each block at a random power of two from 2^-1100 to 2^1000, and within it samples of very
// different sizes, so that bins whose sums leave the normal range sit beside bins whose sums do
// not, in the same vectors; at every level, both paths, linear and in dB.
TEST(SweepBins, BlocksAcrossTheRangeMatchThePlainAnalyserAtEveryLevel)
{
    std::mt19937_64 engine(10);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-1100, 1000);
    std::uniform_int_distribution<int> spread(-40, 40);
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const levels::Forced forced(level);
        for (int size : {64, 512, 1024, 4096, 32768}) {
            for (double refAmplitude : {-1.0, 1e-3}) {
                SCOPED_TRACE(testing::Message()
                             << "N " << size << ", refAmplitude " << refAmplitude);
                TOBREMA_FHT fht{};
                TOBREMA_FHT twin{};
                ASSERT_EQ(TOBREMA_initFHT(&fht, size, 44100.0, refAmplitude, 6.0), TOBREMA_OK);
                ASSERT_EQ(TOBREMA_initFHT(&twin, size, 44100.0, refAmplitude, 6.0), TOBREMA_OK);
                const auto half = static_cast<std::size_t>(size / 2);
                for (int block = 0; block < 6; ++block) {
                    const int e = exponent(engine);
                    std::vector<double> in(static_cast<std::size_t>(size));
                    for (double &x : in) {
                        x = std::ldexp(uniform(engine), e + spread(engine));
                    }
                    TOBREMA_doFHT(&fht, in.data(), size);
                    reference::plainAnalyse(&twin, in.data(), size);
                    expectSameBits({fht.frame, fht.frame + size}, {twin.frame, twin.frame + size},
                                   "frame");
                    expectSameBits({fht.accumulator, fht.accumulator + half},
                                   {twin.accumulator, twin.accumulator + half}, "mean");
                }
                TOBREMA_doneFHT(&fht);
                TOBREMA_doneFHT(&twin);
            }
        }
    }
}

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
