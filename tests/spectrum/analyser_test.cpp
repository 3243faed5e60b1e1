#include "spectrum/analyser.h"

#include "reference/plain_analyser.h"
#include "reference/plain_hartley.h"
#include "reference/plain_kaiser.h"
#include "seams/allocation_faults.h"

#include <tobremak.h>

#include "support/records.h"
#include "support/same_bits.h"
#include "support/simd_levels.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.28318530717958;
constexpr double inf = std::numeric_limits<double>::infinity();

using support::bytesOf;
using support::prefill;
using RecordBytes = support::RecordBytes<TOBREMA_FHT>;

// A set-up analyser, released when the test ends.
struct Analyser {
    TOBREMA_FHT fht{};
    int status;

    Analyser(int size, double sampleRate, double refAmplitude, double beta)
        : status(TOBREMA_initFHT(&fht, size, sampleRate, refAmplitude, beta))
    {
    }
    ~Analyser() { TOBREMA_doneFHT(&fht); }

    void analyse(const std::vector<double> &block)
    {
        TOBREMA_doFHT(&fht, block.data(), static_cast<int>(block.size()));
    }
    std::vector<double> frame() const { return {fht.frame, fht.frame + fht.size}; }
    std::vector<double> spectrum() const { return {fht.frame, fht.frame + fht.bins}; }
    std::vector<double> mean() const { return {fht.accumulator, fht.accumulator + fht.bins}; }
};

// A sine centred on bin `bin` of an N-point frame.
std::vector<double> sineOnBin(int size, int bin, double amplitude)
{
    std::vector<double> block(static_cast<std::size_t>(size));
    for (int n = 0; n < size; ++n) {
        block[static_cast<std::size_t>(n)] = amplitude * std::sin(2.0 * pi * bin * n / size);
    }
    return block;
}

// The tone the analyser calibrates with: a quarter of the sample rate, time by repeated addition.
std::vector<double> calibrationTone(int size, double sampleRate, double amplitude)
{
    const double dt = 1.0 / sampleRate;
    const double omega = ((sampleRate * twoPi) * static_cast<double>(size / 4)) / size;
    std::vector<double> tone(static_cast<std::size_t>(size));
    double t = 0.0;
    for (double &x : tone) {
        x = std::sin(omega * t) * amplitude;
        t = t + dt;
    }
    return tone;
}

using support::expectSameBits;

TEST(AnalyserInit, ChecksInOrderAndFailureLeavesRecordUntouched)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        bool nullRecord;
        int size;
        double sampleRate;
        int status;
    };
    const Case cases[] = {
        {true, 16, 1.0, TOBREMA_ERR_NULL_RECORD},  // the record is checked first
        {false, 16, 1.0, TOBREMA_ERR_SAMPLE_RATE}, // then the rate, before the size
        {false, 32, 1.0, TOBREMA_ERR_SAMPLE_RATE},
        {false, 32, -48000.0, TOBREMA_ERR_SAMPLE_RATE},
        {false, 16, 2.0, TOBREMA_ERR_FHT_SIZE},
        {false, 48, 2.0, TOBREMA_ERR_FHT_SIZE},
        {false, 0, 2.0, TOBREMA_ERR_FHT_SIZE},
        {false, -64, 2.0, TOBREMA_ERR_FHT_SIZE},
        {false, INT_MIN, 2.0, TOBREMA_ERR_FHT_SIZE}, // a power of two as an unsigned, but below 32
        {false, 1 << 30 | 1, 2.0, TOBREMA_ERR_FHT_SIZE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << ", rate " << c.sampleRate);
        TOBREMA_FHT record;
        prefill(record);
        const RecordBytes before = bytesOf(record);
        EXPECT_EQ(TOBREMA_initFHT(c.nullRecord ? nullptr : &record, c.size, c.sampleRate, 1.0, 5.0),
                  c.status);
        EXPECT_EQ(bytesOf(record), before);
    }

    // The smallest valid analyser, and a NaN rate, which no range comparison rejects.
    for (double sampleRate : {2.0, nan}) {
        Analyser a(32, sampleRate, 1.0, 5.0);
        EXPECT_EQ(a.status, TOBREMA_OK) << sampleRate;
    }
}

TEST(AnalyserInit, AllocationFailureFreesBuffersAndLeavesRecordUntouched)
{
    for (int successes : {0, 1, 2}) {
        SCOPED_TRACE(successes);
        TOBREMA_FHT record;
        prefill(record);
        const RecordBytes before = bytesOf(record);
        tobremak::testing::failAllocationsAfter(successes);
        const int status = TOBREMA_initFHT(&record, 64, 48000.0, 1.0, 5.0);
        tobremak::testing::failAllocationsAfter(-1);
        EXPECT_EQ(status, TOBREMA_ERR_NO_MEMORY);
        EXPECT_EQ(bytesOf(record), before);
    }
}

TEST(AnalyserInit, FillsTheRecord)
{
    struct Case {
        int size;
        int log2Size;
    };
    for (const Case c : {Case{32, 5}, Case{64, 6}, Case{1024, 10}, Case{65536, 16}}) {
        SCOPED_TRACE(c.size);
        Analyser a(c.size, 44100.0, -1.0, 7.5);
        ASSERT_EQ(a.status, TOBREMA_OK);
        EXPECT_EQ(a.fht.bins, c.size / 2);
        EXPECT_EQ(a.fht.size, c.size);
        EXPECT_EQ(a.fht.log2Size, c.log2Size);
        EXPECT_EQ(a.fht.sampleRate, 44100.0);
        EXPECT_EQ(a.fht.binWidth, 44100.0 / c.size);
        EXPECT_EQ(a.fht.span, c.size * (44100.0 / c.size));
        EXPECT_EQ(a.fht.beta, 7.5);
        EXPECT_EQ(a.fht.frameCount, 0);
        EXPECT_EQ(a.fht.inDB, 0);
        EXPECT_EQ(a.fht.refLevel, 1.0);

        std::vector<double> window(static_cast<std::size_t>(c.size));
        reference::plainKaiserWindow(window.data(), c.size, 7.5);
        expectSameBits({a.fht.window, a.fht.window + c.size}, window);
        expectSameBits(a.mean(), std::vector<double>(static_cast<std::size_t>(c.size / 2), 0.0));
    }
}

// 0 dB is the level of a sine of amplitude refAmplitude at a quarter of the sample rate: for a
// symmetric window that is refAmplitude * (sum of the window) / (2N), up to the rounding of the
// tone's time steps and of the transform.
TEST(AnalyserInit, ReferenceLevelFromTheCalibrationTone)
{
    struct Case {
        int size;
        double refAmplitude;
        double beta;
    };
    for (const Case c : {Case{32, 1.0, 0.0}, Case{256, 0.5, 6.0}, Case{1024, 2.0, 12.0}}) {
        SCOPED_TRACE(testing::Message() << "N " << c.size << ", beta " << c.beta);
        Analyser a(c.size, 48000.0, c.refAmplitude, c.beta);
        ASSERT_EQ(a.status, TOBREMA_OK);
        EXPECT_EQ(a.fht.inDB, 1);
        double windowSum = 0.0;
        for (int i = 0; i < c.size; ++i) {
            windowSum += a.fht.window[i];
        }
        const double expected = c.refAmplitude * windowSum / (2.0 * c.size);
        EXPECT_NEAR(a.fht.refLevel / expected, 1.0, 1e-12);
        EXPECT_EQ(a.fht.frame[c.size / 4], a.fht.refLevel); // the frame holds the calibration
    }

    Analyser zero(64, 48000.0, 0.0, 5.0); // zero still selects dB, with a zero reference
    EXPECT_EQ(zero.fht.inDB, 1);
    EXPECT_EQ(zero.fht.refLevel, 0.0);
    zero.analyse(sineOnBin(64, 3, 1.0));
    for (double v : zero.spectrum()) {
        EXPECT_FALSE(std::isfinite(v));
    }
}

TEST(AnalyserSpectrum, SineAndConstantWithRectangularWindow)
{
    Analyser a(64, 8000.0, -1.0, 0.0);
    ASSERT_EQ(a.status, TOBREMA_OK);

    // A sine of amplitude A centred on a bin reads A / 2 there; elsewhere the rounding of the
    // samples and of the transform is all that is left.
    a.analyse(sineOnBin(64, 5, 3.0));
    const std::vector<double> sine = a.spectrum();
    for (std::size_t k = 0; k < sine.size(); ++k) {
        EXPECT_NEAR(sine[k], k == 5 ? 1.5 : 0.0, 1e-14) << "bin " << k;
    }

    // A constant has nothing but bin 0, exactly.
    a.analyse(std::vector<double>(64, -2.5));
    const std::vector<double> constant = a.spectrum();
    EXPECT_NEAR(constant[0], 2.5, 1e-15);
    for (std::size_t k = 1; k < constant.size(); ++k) {
        EXPECT_EQ(constant[k], 0.0) << "bin " << k;
    }
}

TEST(AnalyserSpectrum, CalibrationToneReadsZeroDecibels)
{
    const int size = 512;
    const double sampleRate = 44100.0, refAmplitude = 0.8;
    Analyser a(size, sampleRate, refAmplitude, 9.0);
    ASSERT_EQ(a.status, TOBREMA_OK);

    a.analyse(calibrationTone(size, sampleRate, refAmplitude));
    EXPECT_EQ(a.fht.frame[size / 4], 0.0); // the same arithmetic as the calibration

    // Half the amplitude: 20 log10(1/2); only the rounding of the halved samples differs.
    a.analyse(calibrationTone(size, sampleRate, refAmplitude * 0.5));
    EXPECT_NEAR(a.fht.frame[size / 4], 20.0 * std::log10(0.5), 1e-12);
    EXPECT_NEAR(a.fht.frame[size / 4], -6.0206, 1e-4);
}

// After the magnitudes the upper half still holds H[N/2] .. H[N-1] of the windowed block.
TEST(AnalyserSpectrum, UpperHalfKeepsTheHartleyCoefficients)
{
    for (double refAmplitude : {-1.0, 1.0}) {
        Analyser a(128, 48000.0, refAmplitude, 6.0);
        ASSERT_EQ(a.status, TOBREMA_OK);
        std::vector<double> block(128);
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = std::sin(0.37 * i) + 0.25 * std::cos(1.9 * i);
        }
        a.analyse(block);

        std::vector<double> expected = block;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            expected[i] = expected[i] * a.fht.window[i];
        }
        reference::plainFhtTransform(expected.data(), 128, 7);
        expectSameBits({a.fht.frame + 64, a.fht.frame + 128},
                       {expected.begin() + 64, expected.end()});
    }
}

// The calibration runs the path of every block: its tone through the plain analyser gives the
// reference level bit for bit, and the frame it leaves, on both sides of the path switch and at
// every level.
TEST(AnalyserInit, CalibrationIsTheToneThroughThePlainAnalyser)
{
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const levels::Forced forced(level);
        for (int size : {32, 512, 1024, 4096, 32768}) {
            SCOPED_TRACE(testing::Message() << "N " << size);
            const double sampleRate = 44100.0;
            Analyser a(size, sampleRate, 0.7, 7.5);
            ASSERT_EQ(a.status, TOBREMA_OK);
            Analyser twin(size, sampleRate, -1.0, 7.5);
            ASSERT_EQ(twin.status, TOBREMA_OK);
            const std::vector<double> tone = calibrationTone(size, sampleRate, 0.7);
            reference::plainAnalyse(&twin.fht, tone.data(), size);
            EXPECT_EQ(support::bitsOf(a.fht.refLevel), support::bitsOf(twin.fht.frame[size / 4]));
            expectSameBits(a.frame(), twin.frame(), "frame");
        }
    }
}

// Short blocks are padded with zeros and long ones cut to N, before the window.
TEST(AnalyserBlocks, ShortAndLongBlocksAreFittedToTheFrame)
{
    std::vector<double> samples(100);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = std::cos(0.2 * i) - 0.1 * i;
    }
    Analyser a(64, 48000.0, -1.0, 5.0), b(64, 48000.0, -1.0, 5.0);

    a.analyse({samples.begin(), samples.begin() + 40});
    std::vector<double> padded(samples.begin(), samples.begin() + 40);
    padded.resize(64, 0.0);
    b.analyse(padded);
    expectSameBits(a.frame(), b.frame());

    a.analyse(samples);
    b.analyse({samples.begin(), samples.begin() + 64});
    expectSameBits(a.frame(), b.frame());
}

// An empty block reads nothing and analyses silence: 0.0 in every bin, or -inf in dB, where the
// running mean stays -inf until it is cleared.
TEST(AnalyserBlocks, EmptyAndNegativeCountsAnalyseSilence)
{
    for (int count : {0, -1, INT_MIN}) {
        SCOPED_TRACE(count);
        Analyser linear(64, 48000.0, -1.0, 5.0);
        linear.analyse(sineOnBin(64, 7, 1.0));
        TOBREMA_doFHT(&linear.fht, nullptr, count);
        expectSameBits(linear.frame(), std::vector<double>(64, 0.0));
        EXPECT_EQ(linear.fht.frameCount, 2);

        Analyser db(64, 48000.0, 1.0, 5.0);
        TOBREMA_doFHT(&db.fht, nullptr, count);
        for (double v : db.spectrum()) {
            ASSERT_EQ(v, -inf);
        }
        db.analyse(sineOnBin(64, 7, 1.0));
        for (double v : db.mean()) {
            ASSERT_EQ(v, -inf);
        }
        TOBREMA_clearAccFHT(&db.fht);
        db.analyse(sineOnBin(64, 7, 1.0));
        for (double v : db.mean()) {
            ASSERT_TRUE(std::isfinite(v));
        }
    }
}

TEST(AnalyserMean, RunningMeanAndItsRestart)
{
    for (double refAmplitude : {-1.0, 1.0}) {
        SCOPED_TRACE(refAmplitude);
        Analyser a(64, 48000.0, refAmplitude, 5.0);
        ASSERT_EQ(a.status, TOBREMA_OK);

        a.analyse(sineOnBin(64, 4, 1.0));
        const std::vector<double> v1 = a.spectrum();
        expectSameBits(a.mean(), v1);
        a.analyse(sineOnBin(64, 9, 0.5));
        const std::vector<double> v2 = a.spectrum();
        std::vector<double> halfSum(v1.size());
        for (std::size_t k = 0; k < v1.size(); ++k) {
            halfSum[k] = (v1[k] + v2[k]) / 2.0;
        }
        expectSameBits(a.mean(), halfSum);
        EXPECT_EQ(a.fht.frameCount, 2);

        // A third block weighs as much as each of the first two.
        a.analyse(std::vector<double>(64, 0.25));
        const std::vector<double> v3 = a.spectrum();
        for (std::size_t k = 0; k < v1.size(); ++k) {
            EXPECT_NEAR(a.mean()[k], (v1[k] + v2[k] + v3[k]) / 3.0,
                        1e-13 * (1.0 + std::fabs(v3[k])));
        }

        // The restart keeps the window, the reference level and the frame.
        const double refLevel = a.fht.refLevel;
        const std::vector<double> frame = a.frame();
        TOBREMA_clearAccFHT(&a.fht);
        EXPECT_EQ(a.fht.frameCount, 0);
        expectSameBits(a.mean(), std::vector<double>(32, 0.0));
        EXPECT_EQ(a.fht.refLevel, refLevel);
        expectSameBits(a.frame(), frame);

        a.analyse(sineOnBin(64, 9, 0.5));
        expectSameBits(a.mean(), v2);
        EXPECT_EQ(a.fht.frameCount, 1);
    }
}

TEST(AnalyserMean, BlockCountStopsAtTheLargestInt)
{
    // A host that runs for weeks reaches the largest count; it must stay there, not wrap negative.
    Analyser a(32, 48000.0, -1.0, 0.0);
    ASSERT_EQ(a.status, TOBREMA_OK);
    a.fht.frameCount = std::numeric_limits<int>::max() - 1;
    a.analyse(std::vector<double>(32, 1.0));
    EXPECT_EQ(a.fht.frameCount, std::numeric_limits<int>::max());
    a.analyse(std::vector<double>(32, 1.0));
    EXPECT_EQ(a.fht.frameCount, std::numeric_limits<int>::max());
    EXPECT_TRUE(std::isfinite(a.mean()[0]));
}

TEST(AnalyserLifecycle, DoneReleasesOnceAndIsSafeAfter)
{
    TOBREMA_FHT record{};
    ASSERT_EQ(TOBREMA_initFHT(&record, 64, 48000.0, 1.0, 5.0), TOBREMA_OK);
    record.frameCount = 3;
    TOBREMA_doneFHT(&record);
    EXPECT_EQ(record.frame, nullptr);
    EXPECT_EQ(record.accumulator, nullptr);
    EXPECT_EQ(record.window, nullptr);

    // Released: done and clear change nothing more, and neither does a null record.
    const RecordBytes released = bytesOf(record);
    TOBREMA_doneFHT(&record);
    TOBREMA_clearAccFHT(&record);
    EXPECT_EQ(bytesOf(record), released);
    EXPECT_EQ(record.frameCount, 3);
    TOBREMA_doneFHT(nullptr);
    TOBREMA_clearAccFHT(nullptr);

    // And the record can be set up again.
    ASSERT_EQ(TOBREMA_initFHT(&record, 32, 1000.0, -1.0, 0.0), TOBREMA_OK);
    EXPECT_EQ(record.frameCount, 0);
    TOBREMA_doneFHT(&record);
}

} // namespace
