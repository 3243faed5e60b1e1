#include <tobremak.h>

#include "support/split_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using split::bitsOf;
using support::expectSameBits;

struct FadeSetup {
    double upperLevel;
    double lowerLevel;
    int fadeOut;
    int linear;
    double duration;
    double sampleRate;
};

TOBREMA_Fade makeFade(const FadeSetup &s)
{
    TOBREMA_Fade fade;
    std::memset(&fade, 0xa5, sizeof fade);
    EXPECT_EQ(TOBREMA_initFade(&fade, s.upperLevel, s.lowerLevel, s.fadeOut, s.linear, s.duration,
                               s.sampleRate),
              TOBREMA_OK);
    return fade;
}

std::vector<double> faded(TOBREMA_Fade &fade, const std::vector<double> &in)
{
    std::vector<double> out(in.size());
    TOBREMA_doFade(&fade, out.data(), in.data(), static_cast<int>(in.size()));
    return out;
}

TEST(Fade, WorkedRampsOverUnitInput)
{
    struct Case {
        const char *name;
        FadeSetup setup;
        std::vector<double> expected;
        double tolerance; // 0: bit for bit
    };
    const Case cases[] = {
        // At position 1.0 the ramp is over and the end gain applies.
        {"linear fade-in", {1.0, 0.0, 0, 1, 1.0, 4.0}, {0.0, 0.25, 0.5, 0.75, 1.0, 1.0, 1.0}, 0.0},
        // Ten additions of 0.1 stop just short of 1.0, so the eleventh sample is still on the ramp.
        {"linear fade-in over tenths",
         {1.0, 0.0, 0, 1, 1.0, 10.0},
         {0.0, 0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6, 0.7, 0.7999999999999999,
          0.8999999999999999, 0.9999999999999999, 1.0, 1.0},
         0.0},
        // The ramp formula would give 0.20000000000000007 at position 1.0; the end gain is exact.
        {"linear fade-out",
         {0.9, 0.2, 1, 1, 1.0, 4.0},
         {0.9, 0.72500000000000009, 0.55000000000000004, 0.37500000000000011, 0.2, 0.2},
         0.0},
        // Mixed signs pass the order test; the magnitudes 0.5 and 1.0 make this fade-out rise.
        {"mixed signs", {0.5, -1.0, 1, 1, 1.0, 4.0}, {0.5, 0.625, 0.75, 0.875, 1.0, 1.0}, 0.0},
        // The exponential gains differ from the closed form by the rounding of log and exp.
        {"exponential fade-out",
         {1.0, 0.5, 1, 0, 1.0, 2.0},
         {1.0, std::sqrt(0.5), 0.5, 0.5},
         1e-15},
        {"exponential fade-in", {1.0, 0.25, 0, 0, 1.0, 2.0}, {0.25, 0.5, 1.0, 1.0}, 1e-15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TOBREMA_Fade fade = makeFade(c.setup);
        const std::vector<double> out = faded(fade, std::vector<double>(c.expected.size(), 1.0));
        if (c.tolerance == 0.0) {
            expectSameBits(out, c.expected);
        } else {
            for (std::size_t i = 0; i < out.size(); ++i) {
                EXPECT_NEAR(out[i], c.expected[i], c.tolerance) << "sample " << i;
            }
        }
    }
}

TEST(InitFade, FillsTheRecord)
{
    const TOBREMA_Fade out = makeFade({2.0, -0.5, 7, 0, 0.5, 48000.0});
    EXPECT_EQ(out.upperLevel, 2.0);
    EXPECT_EQ(out.lowerLevel, 0.5);
    EXPECT_EQ(out.fadeOut, 1);
    EXPECT_EQ(out.linear, 0);
    EXPECT_EQ(out.duration, 0.5);
    EXPECT_EQ(out.sampleRate, 48000.0);
    EXPECT_EQ(bitsOf(out.position), bitsOf(0.0));
    EXPECT_EQ(bitsOf(out.samplePeriod), bitsOf(1.0 / 48000.0));
    EXPECT_EQ(out.startGain, 2.0);
    EXPECT_EQ(out.endGain, 0.5);
    EXPECT_EQ(bitsOf(out.slope), bitsOf(std::log(0.5 / 2.0) / 0.5));

    const TOBREMA_Fade in = makeFade({2.0, -0.5, 0, -3, 0.5, 48000.0});
    EXPECT_EQ(in.fadeOut, 0);
    EXPECT_EQ(in.linear, 1);
    EXPECT_EQ(in.startGain, 0.5);
    EXPECT_EQ(in.endGain, 2.0);
    EXPECT_EQ(bitsOf(in.slope), bitsOf((2.0 - 0.5) / 0.5));
}

TEST(InitFade, ChecksInOrderAndLeavesTheRecordOnFailure)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        bool nullRecord;
        FadeSetup setup;
        int expected;
    };
    const Case cases[] = {
        {true, {0.0, 1.0, 0, 0, 0.0, 0.0}, TOBREMA_ERR_NULL_RECORD},
        // The sample rate is tested before the levels, the duration and the exponential's levels.
        {false, {0.0, 1.0, 0, 1, 0.0, 0.0}, TOBREMA_ERR_SAMPLE_RATE},
        {false, {1.0, 0.0, 1, 0, 1.0, -8.0}, TOBREMA_ERR_SAMPLE_RATE},
        {false, {1.0, 1.0, 0, 1, 1.0, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {0.5, 1.0, 0, 1, 1.0, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {1.0, 0.5, 0, 1, 0.0, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {1.0, 0.5, 0, 1, -1.0, 8.0}, TOBREMA_ERR_SHAPE},
        // An exponential ramp to or from a zero level would give NaN gains; a linear one is fine.
        {false, {1.0, 0.0, 0, 0, 1.0, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {1.0, 0.0, 1, 0, 1.0, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {0.0, -1.0, 1, 0, 1.0, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {1.0, 0.0, 0, 0, inf, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {1.0, 0.0, 1, 1, 1.0, 8.0}, TOBREMA_OK},
        {false, {0.0, -1.0, 0, 1, 1.0, 8.0}, TOBREMA_OK},
        // Likewise a level ratio, or a slope, beyond the range of a double.
        {false, {1e300, 1e-300, 0, 0, 1.0, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {1e300, 1e-300, 1, 0, 1.0, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {inf, 1.0, 1, 0, 1.0, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {2.0, 1.0, 1, 0, 1e-320, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {2.0, 1.0, 1, 1, 1e-320, 8.0}, TOBREMA_ERR_SHAPE}, // linear slope overflows
        {false, {inf, 1.0, 0, 1, 1.0, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {1e300, 1e-300, 1, 1, 1.0, 8.0}, TOBREMA_OK},
        // A slope that is not a number although no level or duration is: inf - inf, log(inf / inf),
        // and an infinite difference or logarithm over an infinite duration, among them the
        // logarithm of a ratio of 1e-600, which is that of 0.
        {false, {inf, -inf, 1, 1, 1.0, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {inf, -inf, 0, 1, 1.0, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {inf, -inf, 1, 0, 1.0, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {inf, 0.0, 0, 1, inf, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {inf, 1.0, 0, 0, inf, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {1e300, 1e-300, 1, 0, inf, 8.0}, TOBREMA_ERR_SHAPE},
        {false, {1.0, 0.0, 0, 1, inf, 8.0}, TOBREMA_OK}, // a finite difference over inf is 0
        {false, {1.0, -1.0, 1, 0, inf, 8.0}, TOBREMA_OK},
        // A comparison with NaN is false, so NaN passes, whatever slope it gives.
        {false, {1.0, 0.5, 0, 0, nan, nan}, TOBREMA_OK},
        {false, {nan, 1.0, 0, 1, 1.0, 8.0}, TOBREMA_OK},
        {false, {1.0, nan, 1, 0, 1.0, 8.0}, TOBREMA_OK},
        {false, {inf, -inf, 0, 1, nan, 8.0}, TOBREMA_OK},
    };
    for (const Case &c : cases) {
        TOBREMA_Fade fade;
        std::memset(&fade, 0xa5, sizeof fade);
        const TOBREMA_Fade before = fade;
        const FadeSetup &s = c.setup;
        const int status =
            TOBREMA_initFade(c.nullRecord ? nullptr : &fade, s.upperLevel, s.lowerLevel, s.fadeOut,
                             s.linear, s.duration, s.sampleRate);
        EXPECT_EQ(status, c.expected) << s.upperLevel << " / " << s.lowerLevel << ", linear "
                                      << s.linear << ", " << s.duration << " s at " << s.sampleRate;
        if (status != TOBREMA_OK) {
            EXPECT_EQ(std::memcmp(&fade, &before, sizeof fade), 0);
        }
    }
}

// The sample loop as first written, the oracle for the exported fade.
std::vector<double> plainFade(TOBREMA_Fade fade, const std::vector<double> &in)
{
    std::vector<double> out;
    for (double sample : in) {
        if (fade.position < fade.duration) {
            out.push_back(fade.linear
                              ? (fade.slope * fade.position + fade.startGain) * sample
                              : std::exp(fade.slope * fade.position) * (sample * fade.startGain));
        } else {
            out.push_back(sample * fade.endGain);
        }
        fade.position = fade.position + fade.samplePeriod;
    }
    return out;
}

TEST(Fade, BlockSplitsMatchThePlainLoopOverOneBlock)
{
    std::mt19937 engine(17);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> in(static_cast<std::size_t>(split::totalOf(split::kUnevenBlocks)));
    for (double &v : in) {
        v = uniform(engine);
    }
    // The ramp ends inside the stream, so both the ramp and the end gain are crossed.
    for (const FadeSetup &s :
         {FadeSetup{0.9, 0.05, 1, 0, 0.01, 44100.0}, FadeSetup{0.9, 0.05, 0, 1, 0.01, 44100.0}}) {
        const TOBREMA_Fade fresh = makeFade(s);
        TOBREMA_Fade fade = fresh;
        std::vector<double> out(in.size());
        split::inBlocks(split::kUnevenBlocks, [&](std::size_t first, int count) {
            TOBREMA_doFade(&fade, out.data() + first, in.data() + first, count);
        });
        expectSameBits(out, plainFade(fresh, in));
    }
}

TEST(Fade, WorksInPlace)
{
    const std::vector<double> in{0.3, -0.7, 1.0, 0.25, -1.0, 0.5};
    TOBREMA_Fade apart = makeFade({1.0, 0.1, 1, 0, 0.5, 8.0});
    TOBREMA_Fade inPlace = apart;
    std::vector<double> block = in;
    TOBREMA_doFade(&inPlace, block.data(), block.data(), static_cast<int>(block.size()));
    expectSameBits(block, faded(apart, in));
}

TEST(Fade, EmptyBlocksWriteNothingAndKeepThePosition)
{
    TOBREMA_Fade fade = makeFade({1.0, 0.0, 0, 1, 1.0, 4.0});
    faded(fade, {1.0});
    const double in[2] = {1.0, 1.0};
    for (int count : {0, -2}) {
        double out[2] = {7.0, 7.0};
        TOBREMA_doFade(&fade, out, in, count);
        EXPECT_EQ(out[0], 7.0);
        EXPECT_EQ(out[1], 7.0);
        EXPECT_EQ(fade.position, 0.25);
    }
}

} // namespace
