/*
 * Checks the sine and cosine generators and the record they run on, from the fields
 * TOBREMA_initOsc fills to the exact bits of long runs. The record carries the running time from
 * call to call, so several tests pass one record to successive calls and compare the result with
 * an unbroken run. makeOsc builds a record whose initialization must succeed, and generate runs
 * one block from it and moves its time on. Exact comparisons take their expected samples from
 * plainWave, while the closed form is met only within a tolerance.
 */
#include <tobremak.h>

#include "support/split_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using split::bitsOf;
using support::expectSameBits;

using Generator = void (*)(TOBREMA_Osc *, double *, int);

// The record is filled with 0xa5 bytes first, so a field the initializer skipped shows up as
// garbage and not as a lucky zero. The status check is an EXPECT: a refused call fails the test,
// but the patterned record is still returned.
TOBREMA_Osc makeOsc(double phase, double amplitude, double frequency, double sampleRate,
                    double offset)
{
    TOBREMA_Osc osc;
    std::memset(&osc, 0xa5, sizeof osc);
    EXPECT_EQ(TOBREMA_initOsc(&osc, phase, amplitude, frequency, sampleRate, offset), TOBREMA_OK);
    return osc;
}

// The record is taken by reference because the generator advances it, so a second call continues
// where the first stopped. count must not be negative, as it becomes the vector's size before the
// generator sees it; negative counts are tested by calling the generator directly.
std::vector<double> generate(Generator generator, TOBREMA_Osc &osc, int count)
{
    std::vector<double> out(static_cast<std::size_t>(count));
    generator(&osc, out.data(), count);
    return out;
}

TEST(InitOsc, FillsTheRecord)
{
    const TOBREMA_Osc osc = makeOsc(450.0, -2.0, 1.0, 48000.0, 0.25);
    EXPECT_EQ(osc.phase, 450.0);
    EXPECT_EQ(osc.amplitude, -2.0);
    EXPECT_EQ(osc.frequency, 1.0);
    EXPECT_EQ(osc.sampleRate, 48000.0);
    EXPECT_EQ(osc.offset, 0.25);
    // The literal a few units below 2π, not 2π at full precision.
    EXPECT_EQ(bitsOf(osc.omega), bitsOf(6.28318530717958));
    // Shows that the check above can tell the two apart: the literal and 2π at full precision are
    // different doubles.
    EXPECT_NE(bitsOf(osc.omega), bitsOf(2.0 * std::numbers::pi));
    // Compared by bits because == would accept -0.0 as well.
    EXPECT_EQ(bitsOf(osc.elapsed), bitsOf(0.0));
    EXPECT_EQ(bitsOf(osc.samplePeriod), bitsOf(1.0 / 48000.0));
    // Beyond one turn the phase is converted as it is, not reduced; times π first, then / 180.
    EXPECT_EQ(bitsOf(osc.phaseRad), bitsOf((450.0 * 3.141592653589793) / 180.0));
    for (double b : osc.pinkState) {
        EXPECT_EQ(bitsOf(b), bitsOf(0.0));
    }
    // A negative phase keeps its sign: -90 degrees gives about -1.5708, not the 4.7124 of the
    // equivalent 270.
    EXPECT_EQ(bitsOf(makeOsc(-90.0, 1.0, 440.0, 8000.0, 0.0).phaseRad),
              bitsOf((-90.0 * 3.141592653589793) / 180.0));
}

// Rows with several bad arguments fix the order of the checks: a null record is reported before a
// zero frequency, and a zero frequency before a zero sample rate.
TEST(InitOsc, ChecksInOrderAndLeavesTheRecordOnFailure)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        bool nullRecord;
        double frequency;
        double sampleRate;
        int expected;
    };
    const Case cases[] = {
        {true, 0.0, 0.0, TOBREMA_ERR_NULL_RECORD},
        {true, 440.0, 8000.0, TOBREMA_ERR_NULL_RECORD},
        {false, 0.0, 0.0, TOBREMA_ERR_FREQUENCY},
        {false, -1.0, 8000.0, TOBREMA_ERR_FREQUENCY},
        {false, 440.0, -1.0, TOBREMA_ERR_SAMPLE_RATE},
        {false, 440.0, 0.0, TOBREMA_ERR_SAMPLE_RATE},
        {false, nan, nan, TOBREMA_OK}, // a comparison with NaN is false, so NaN passes
    };
    for (const Case &c : cases) {
        TOBREMA_Osc osc;
        std::memset(&osc, 0xa5, sizeof osc);
        // A snapshot of the patterned record, so that the memcmp below shows that a refused call
        // wrote nothing. In the null rows osc is never passed, and the comparison holds trivially.
        const TOBREMA_Osc before = osc;
        const int status = TOBREMA_initOsc(c.nullRecord ? nullptr : &osc, 30.0, 1.0, c.frequency,
                                           c.sampleRate, 0.0);
        EXPECT_EQ(status, c.expected) << c.frequency << " Hz at " << c.sampleRate;
        if (status != TOBREMA_OK) {
            EXPECT_EQ(std::memcmp(&osc, &before, sizeof osc), 0);
        }
    }
}

TEST(SineOsc, QuarterTurnStartsAtThePeak)
{
    // 90 degrees is π/2 and the time starts at 0, so the first sample is the sine of π/2, which
    // rounds to exactly 1.0. One sample at 8 Hz then adds 1/8 = 0.125, exact in binary, so plain
    // equality is enough.
    TOBREMA_Osc osc = makeOsc(90.0, 1.0, 1.0, 8.0, 0.0);
    double out = 0.0;
    TOBREMA_SineOsc(&osc, &out, 1);
    EXPECT_EQ(out, 1.0);
    EXPECT_EQ(osc.elapsed, 0.125);
}

TEST(Oscillators, FollowTheClosedForm)
{
    struct Case {
        Generator generator;
        double phase;
        double amplitude;
        double offset;
    };
    const Case cases[] = {
        {TOBREMA_SineOsc, 0.0, 1.0, 0.0},    {TOBREMA_SineOsc, 30.0, 1.0, 0.0},
        {TOBREMA_SineOsc, 0.0, 0.5, 1.0}, // offset before the amplitude: runs 0 .. 1
        {TOBREMA_SineOsc, -90.0, 1.0, 0.0},  {TOBREMA_SineOsc, 450.0, -3.0, 0.0},
        {TOBREMA_CosineOsc, 0.0, 2.0, -0.5}, {TOBREMA_CosineOsc, 720.0 + 45.0, 1.0, 0.0},
    };
    for (const Case &c : cases) {
        TOBREMA_Osc osc = makeOsc(c.phase, c.amplitude, 3.0, 64.0, c.offset);
        const std::vector<double> out = generate(c.generator, osc, 64);
        for (int n = 0; n < 64; ++n) {
            // 64 samples at 64 Hz cover one second, three full turns at 3 Hz. The offset joins
            // before the scaling: the cosine row with amplitude 2 and offset -0.5 starts at (1 -
            // 0.5) * 2 = 1, not at 2 - 0.5 = 1.5.
            const double x =
                2.0 * std::numbers::pi * 3.0 * n / 64.0 + c.phase * std::numbers::pi / 180.0;
            const double unit = c.generator == TOBREMA_SineOsc ? std::sin(x) : std::cos(x);
            // The oscillator's 2π literal, its accumulated time and its phase rounding differ from
            // this closed form by a few units in the last place of the angle.
            EXPECT_NEAR(out[static_cast<std::size_t>(n)], (unit + c.offset) * c.amplitude, 1e-13)
                << "phase " << c.phase << ", sample " << n;
        }
    }
}

TEST(Oscillators, ZeroAmplitudeGivesZerosWhateverTheOffset)
{
    for (Generator generator : {TOBREMA_SineOsc, TOBREMA_CosineOsc}) {
        // The offset of 3 is scaled away together with the wave; added after the scaling, it would
        // leave a constant 3.
        TOBREMA_Osc osc = makeOsc(10.0, 0.0, 100.0, 1000.0, 3.0);
        for (double v : generate(generator, osc, 50)) {
            EXPECT_EQ(v, 0.0);
        }
    }
}

TEST(Oscillators, TimeAdvancesByAddition)
{
    // Ten additions of a tenth stop just short of 1.0; a sample count times the period would not.
    TOBREMA_Osc osc = makeOsc(0.0, 1.0, 1.0, 10.0, 0.0);
    // The samples are discarded; what counts is the time the call leaves in osc.
    generate(TOBREMA_SineOsc, osc, 10);
    EXPECT_EQ(osc.elapsed, 0.9999999999999999);
    EXPECT_NE(osc.elapsed, 10 * osc.samplePeriod);
}

// The sample loop as first written, the oracle for the exported generators.
std::vector<double> plainWave(bool cosine, TOBREMA_Osc osc, int count)
{
    // osc is a copy, so the caller's record keeps its time, and the loop starts from whatever time
    // the record holds.
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        // The grouping and the order of the steps are part of the oracle. Taking the time as i *
        // samplePeriod, or scaling before the offset is added, could change the last bits and
        // break the exact comparisons.
        const double x = (osc.omega * osc.elapsed) + osc.phaseRad;
        out.push_back(((cosine ? std::cos(x) : std::sin(x)) + osc.offset) * osc.amplitude);
        osc.elapsed = osc.elapsed + osc.samplePeriod;
    }
    return out;
}

TEST(Oscillators, BlockSplitsMatchThePlainLoopOverOneBlock)
{
    for (Generator generator : {TOBREMA_SineOsc, TOBREMA_CosineOsc}) {
        const TOBREMA_Osc fresh = makeOsc(37.0, 0.8, 997.0, 44100.0, 0.125);
        // fresh stays at time zero for plainWave, while osc carries its time from block to block.
        TOBREMA_Osc osc = fresh;
        std::vector<double> out(static_cast<std::size_t>(split::totalOf(split::kUnevenBlocks)));
        split::inBlocks(split::kUnevenBlocks, [&](std::size_t first, int count) {
            generator(&osc, out.data() + first, count);
        });
        expectSameBits(
            out, plainWave(generator == TOBREMA_CosineOsc, fresh, static_cast<int>(out.size())));
    }
}

TEST(Oscillators, SineThenCosineContinueOneTimeline)
{
    TOBREMA_Osc mixed = makeOsc(20.0, 1.0, 5.0, 1000.0, 0.0);
    TOBREMA_Osc cosineOnly = mixed;
    TOBREMA_Osc fresh = mixed;
    // Both generators step the same elapsed field, so the cosine block after 100 sine samples must
    // equal samples 100 to 199 of a pure cosine run.
    generate(TOBREMA_SineOsc, mixed, 100);
    const std::vector<double> continued = generate(TOBREMA_CosineOsc, mixed, 100);
    const std::vector<double> cosine = generate(TOBREMA_CosineOsc, cosineOnly, 200);
    expectSameBits(continued, std::vector<double>(cosine.begin() + 100, cosine.end()));
    // 100 samples at 1000 Hz are half a turn of a 5 Hz wave, so a cosine started at time zero has
    // the opposite sign. This rules out a sine call that leaves the time alone.
    EXPECT_NE(continued, generate(TOBREMA_CosineOsc, fresh, 100));
}

TEST(Oscillators, EmptyBlocksWriteNothingAndKeepTheTime)
{
    for (Generator generator : {TOBREMA_SineOsc, TOBREMA_CosineOsc}) {
        TOBREMA_Osc osc = makeOsc(0.0, 1.0, 50.0, 1000.0, 0.0);
        // Three samples first move the time to about 0.003, so a call that reset it to zero would
        // be noticed.
        generate(generator, osc, 3);
        const double elapsed = osc.elapsed;
        for (int count : {0, -5}) {
            double out[2] = {7.0, 7.0};
            generator(&osc, out, count);
            EXPECT_EQ(out[0], 7.0);
            EXPECT_EQ(out[1], 7.0);
            EXPECT_EQ(bitsOf(osc.elapsed), bitsOf(elapsed));
        }
    }
}

} // namespace
