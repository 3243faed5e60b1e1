/*
 * Checks the on/off pulser, which holds one level for the first part of each cycle and the other
 * level for the rest. Initialization reduces the start phase to one turn and turns it into a time
 * within the cycle; the generator then steps cycleTime in the record, so each call continues from
 * where the last one stopped. The tests compare hand-worked patterns, the order of the argument
 * checks, and split blocks against a single one.
 */
#include <tobremak.h>

#include "support/split_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace {

using split::bitsOf;
using support::expectSameBits;

// The fixed byte pattern does more than expose skipped fields: it gives equal bytes to whatever
// the initializer leaves alone, which the memcmp of whole records in ReducesThePhaseToOneTurn
// relies on.
TOBREMA_PulserState makePulser(double phase, double onLevel, double offLevel, double frequency,
                               double sampleRate, double ratio)
{
    TOBREMA_PulserState pulser;
    std::memset(&pulser, 0xa5, sizeof pulser);
    EXPECT_EQ(
        TOBREMA_initOnOffPulser(&pulser, phase, onLevel, offLevel, frequency, sampleRate, ratio),
        TOBREMA_OK);
    return pulser;
}

// Advances the caller's record, so any copy meant to start from the same time must be taken before
// this call.
std::vector<double> generate(TOBREMA_PulserState &pulser, int count)
{
    std::vector<double> out(static_cast<std::size_t>(count));
    TOBREMA_OnOffPulser(&pulser, out.data(), count);
    return out;
}

// One period of 1 Hz at 8 Hz with half of it on, after the first wrap: the times 1/8 .. 1.
const std::vector<double> kSteadyPeriod{1, 1, 1, 1, 0, 0, 0, 0};

TEST(OnOffPulser, WorkedPatternsForEachStartPhase)
{
    struct Case {
        double phase;
        double startTime;
        std::vector<double> firstPeriod; // up to and including the time 1.0, which is not wrapped
    };
    // Times move in steps of 1/8 s, and a time equal to onTime is still on. From phase 0 the five
    // times 0 to 0.5 are on and the four from 0.625 to 1.0 are off. Phase 90 starts at 90 / 360 =
    // 0.25 s, which leaves three on.
    const Case cases[] = {
        {0.0, 0.0, {1, 1, 1, 1, 1, 0, 0, 0, 0}},
        {90.0, 0.25, {1, 1, 1, 0, 0, 0, 0}},
        {450.0, 0.25, {1, 1, 1, 0, 0, 0, 0}},
        {270.0, 0.75, {0, 0, 0}},
        {-90.0, 0.75, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        TOBREMA_PulserState pulser = makePulser(c.phase, 1.0, 0.0, 1.0, 8.0, 2.0);
        EXPECT_EQ(pulser.startTime, c.startTime) << c.phase;
        EXPECT_EQ(pulser.onTime, 0.5);
        std::vector<double> expected = c.firstPeriod;
        // The time after 1.0 is 1.125, which wraps to 0.125 and not to 0. Later periods therefore
        // have eight samples, four of them on, whatever the start phase was.
        for (int period = 0; period < 3; ++period) {
            expected.insert(expected.end(), kSteadyPeriod.begin(), kSteadyPeriod.end());
        }
        SCOPED_TRACE(c.phase);
        expectSameBits(generate(pulser, static_cast<int>(expected.size())), expected);
    }
}

TEST(InitOnOffPulser, ReducesThePhaseToOneTurn)
{
    // -90 and 270 give the same record byte for byte, as do 450 and 90.
    const TOBREMA_PulserState minus90 = makePulser(-90.0, 1.0, 0.0, 1.0, 8.0, 2.0);
    const TOBREMA_PulserState at270 = makePulser(270.0, 1.0, 0.0, 1.0, 8.0, 2.0);
    const TOBREMA_PulserState at450 = makePulser(450.0, 1.0, 0.0, 1.0, 8.0, 2.0);
    const TOBREMA_PulserState at90 = makePulser(90.0, 1.0, 0.0, 1.0, 8.0, 2.0);
    // -90 + 360 = 270 and 450 - 360 = 90, and the reduced phase is what the record stores.
    EXPECT_EQ(std::memcmp(&minus90, &at270, sizeof at270), 0);
    EXPECT_EQ(std::memcmp(&at450, &at90, sizeof at90), 0);
    EXPECT_EQ(at270.phase, 270.0);
    EXPECT_EQ(at90.amplitude, 1.0);
    EXPECT_EQ(bitsOf(at90.offset), bitsOf(0.0));
    EXPECT_EQ(at90.cycleTime, at90.startTime);
}

TEST(OnOffPulser, RatioOneIsAlwaysOn)
{
    TOBREMA_PulserState pulser = makePulser(90.0, -0.3, 0.7, 1.0, 8.0, 1.0);
    // An on-time of 0 stands for always on, not for a pulse without length.
    EXPECT_EQ(bitsOf(pulser.onTime), bitsOf(0.0));
    expectSameBits(generate(pulser, 20), std::vector<double>(20, -0.3));
    // The time stands still in this mode: 20 steps of 1/8 s from 0.25 would have wrapped to 0.75.
    EXPECT_EQ(pulser.cycleTime, 0.25);
}

TEST(InitOnOffPulser, ChecksInOrderAndLeavesTheRecordOnFailure)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        bool nullRecord;
        double frequency;
        double sampleRate;
        double ratio;
        int expected;
    };
    // Rows with several bad arguments fix the order: record, frequency, sample rate, then shape.
    // In the last row the on-time is NaN and not 0, so even an infinite ratio passes.
    const Case cases[] = {
        {true, 0.0, 0.0, 0.5, TOBREMA_ERR_NULL_RECORD},
        {false, 0.0, 0.0, 0.5, TOBREMA_ERR_FREQUENCY},
        {false, -2.0, 8.0, 2.0, TOBREMA_ERR_FREQUENCY},
        {false, 1.0, 0.0, 0.5, TOBREMA_ERR_SAMPLE_RATE},
        {false, 1.0, 8.0, 0.5, TOBREMA_ERR_SHAPE},
        {false, 1.0, 8.0, 0.999999, TOBREMA_ERR_SHAPE},
        {false, 1.0, 8.0, 1.0, TOBREMA_OK},
        // A ratio above 1 whose on-time period / ratio comes out 0 would read as always on.
        {false, 1.0, 8.0, inf, TOBREMA_ERR_SHAPE},
        {false, inf, 8.0, 2.0, TOBREMA_ERR_SHAPE},
        {false, 1e30, 8.0, 1e300, TOBREMA_ERR_SHAPE}, // 1e-330 is below the smallest double
        {false, 1e30, 8.0, 1e293, TOBREMA_OK},        // 1e-323 is a subnormal, not 0
        {false, inf, 8.0, 1.0, TOBREMA_OK},           // a ratio of 1 is always on
        // A comparison with NaN is false, so NaN passes.
        {false, nan, nan, nan, TOBREMA_OK},
        {false, 1.0, 8.0, nan, TOBREMA_OK},
        {false, nan, 8.0, inf, TOBREMA_OK},
    };
    for (const Case &c : cases) {
        TOBREMA_PulserState pulser;
        std::memset(&pulser, 0xa5, sizeof pulser);
        // Taken before the call, so that any byte written by a refused call shows in the memcmp
        // below.
        const TOBREMA_PulserState before = pulser;
        const int status = TOBREMA_initOnOffPulser(c.nullRecord ? nullptr : &pulser, 0.0, 1.0, 0.0,
                                                   c.frequency, c.sampleRate, c.ratio);
        EXPECT_EQ(status, c.expected) << c.frequency << ", " << c.sampleRate << ", " << c.ratio;
        if (status != TOBREMA_OK) {
            EXPECT_EQ(std::memcmp(&pulser, &before, sizeof pulser), 0);
        }
    }
}

TEST(OnOffPulser, BlockSplitsMatchOneBlock)
{
    // Times that are not binary fractions, so the wrap takes a true remainder.
    for (double ratio : {3.0, 1.0}) {
        TOBREMA_PulserState whole = makePulser(33.0, 0.9, -0.4, 3.7, 100.0, ratio);
        // Copied before whole is run, so both start from the same time.
        TOBREMA_PulserState pieces = whole;
        const std::vector<double> expected = generate(whole, split::totalOf(split::kUnevenBlocks));
        std::vector<double> out(expected.size());
        split::inBlocks(split::kUnevenBlocks, [&](std::size_t first, int count) {
            TOBREMA_OnOffPulser(&pieces, out.data() + first, count);
        });
        expectSameBits(out, expected);
        // Equal samples alone could hide a small difference in time that only moves an edge in
        // some later block.
        EXPECT_EQ(bitsOf(pieces.cycleTime), bitsOf(whole.cycleTime));
    }
}

TEST(OnOffPulser, EmptyBlocksWriteNothingAndKeepTheTime)
{
    TOBREMA_PulserState pulser = makePulser(0.0, 1.0, 0.0, 1.0, 8.0, 2.0);
    // Three steps of 1/8 s from 0 give exactly 0.375, the time that the empty blocks must keep.
    generate(pulser, 3);
    for (int count : {0, -4}) {
        double out[2] = {7.0, 7.0};
        TOBREMA_OnOffPulser(&pulser, out, count);
        EXPECT_EQ(out[0], 7.0);
        EXPECT_EQ(out[1], 7.0);
        EXPECT_EQ(pulser.cycleTime, 0.375);
    }
}

} // namespace
