/*
 * Checks the small public helpers on hand-computed values: gain, reversal, rectifiers, the
 * power-of-two test and the full scale of integer formats. Block results are compared bit for bit,
 * so the sign of a zero counts as part of the answer. The helpers keep no state between the calls
 * tested here, so each test stands alone and the order does not matter.
 */
#include <tobremak.h>

#include "support/same_bits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using support::bitsOf;
using support::expectSameBits;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Amp, ScalesCopiesAndZeroes)
{
    const std::vector<double> in{1.5, -2.0, 0.0, -0.0};
    std::vector<double> out(in.size());
    TOBREMA_Amp(2.0, out.data(), in.data(), 4);
    expectSameBits(out, {3.0, -4.0, 0.0, -0.0});
    TOBREMA_Amp(1.0, out.data(), in.data(), 4);
    expectSameBits(out, in);
    TOBREMA_Amp(0.0, out.data(), in.data(), 4);
    // A gain of zero still multiplies: 0.0 * -2.0 is -0.0, so filling the block with plain zeros
    // would fail here.
    expectSameBits(out, {0.0, -0.0, 0.0, -0.0});
}

TEST(Amp, WorksInPlace)
{
    std::vector<double> block{1.0, 2.0, -3.0};
    // Input and output may be the same block, since each result depends only on the sample at its
    // own index.
    TOBREMA_Amp(-0.5, block.data(), block.data(), 3);
    expectSameBits(block, {-0.5, -1.0, 1.5});
}

TEST(BlockUtilities, EmptyBlocksWriteNothing)
{
    const std::vector<double> in{1.0, -2.0};
    for (int count : {0, -1, -100}) {
        // Filled afresh for each count, so a stray write is tied to the count that caused it.
        std::vector<double> out{7.0, 7.0};
        TOBREMA_Amp(3.0, out.data(), in.data(), count);
        TOBREMA_Reverse(out.data(), in.data(), count);
        TOBREMA_Detector1HP(out.data(), in.data(), count);
        TOBREMA_Detector2HP(out.data(), in.data(), count);
        expectSameBits(out, {7.0, 7.0});
    }
}

TEST(Reverse, ReversesEveryLength)
{
    struct Case {
        std::vector<double> in;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, {4, 3, 2, 1}},
        {{1, 2, 3}, {3, 2, 1}},
        {{1, 2}, {2, 1}},
        {{5}, {5}},
    };
    for (const Case &c : cases) {
        // NaN marks places not yet written; a skipped element could not match its expected number.
        std::vector<double> out(c.in.size(), kNaN);
        TOBREMA_Reverse(out.data(), c.in.data(), static_cast<int>(c.in.size()));
        expectSameBits(out, c.expected);
    }
}

TEST(Detectors, RectifyHalfAndFullWave)
{
    const std::vector<double> in{-1.0, 0.0, 2.0, -0.5, -0.0, kNaN};
    std::vector<double> half(in.size());
    std::vector<double> full(in.size());
    TOBREMA_Detector1HP(half.data(), in.data(), 6);
    TOBREMA_Detector2HP(full.data(), in.data(), 6);
    // -0.0 and NaN do not compare below zero, so the half-wave detector copies them.
    expectSameBits(half, {0.0, 0.0, 2.0, 0.0, -0.0, kNaN});
    // Full wave clears the sign instead of negating values below zero, so -0.0 becomes 0.0 here
    // while half wave keeps it.
    expectSameBits(full, {1.0, 0.0, 2.0, 0.5, 0.0, kNaN});
}

TEST(Detectors, WorkInPlace)
{
    std::vector<double> block{-3.0, 4.0};
    TOBREMA_Detector1HP(block.data(), block.data(), 2);
    expectSameBits(block, {0.0, 4.0});
    block = {-3.0, 4.0};
    TOBREMA_Detector2HP(block.data(), block.data(), 2);
    expectSameBits(block, {3.0, 4.0});
}

// The power-of-two test as first written: doubling p until it meets or passes the value.
int isPowerOfTwoByDoubling(std::uint32_t value)
{
    std::uint32_t p = 1;
    for (;;) {
        if (p == value) {
            return 1;
        }
        // The second condition stops at the top bit, where doubling would wrap p to 0 and the loop
        // would never end. For 48, p runs 1, 2, 4 up to 64, which passes the value and gives 0.
        if (p > value || p == 0x80000000u) {
            return 0;
        }
        p *= 2;
    }
}

TEST(IsPwr2, ExactlyThePowersUpTo2To31)
{
    struct Case {
        std::uint32_t value;
        int expected;
    };
    const Case cases[] = {
        {0, 0},           {1, 1},           {2, 1},           {3, 0},
        {1024, 1},        {1023, 0},        {0x80000000u, 1}, {0x80000001u, 0},
        {0xffffffffu, 0}, {0x40000000u, 1}, {48, 0},          {32, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TOBREMA_isPwr2(c.value), c.expected) << c.value;
    }
    for (std::uint32_t v = 0; v < 70000; ++v) {
        ASSERT_EQ(TOBREMA_isPwr2(v), isPowerOfTwoByDoubling(v)) << v;
    }
    // Counts down from the largest value, because an upward loop to 0xffffffff would wrap to 0 and
    // never finish.
    for (std::uint32_t v = 0xffffffffu; v > 0xffffffffu - 70000; --v) {
        ASSERT_EQ(TOBREMA_isPwr2(v), isPowerOfTwoByDoubling(v)) << v;
    }
}

// The result is 2^n - 1, where n is the bit count less one for a signed format. Signed 16 bits
// give n = 15 and 32767. With n at or below zero the result is 0, and from n = 1024 on it is
// infinity.
TEST(Bits2MaxA, FullScaleOfIntegerFormats)
{
    struct Case {
        int bits;
        int isSigned;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {16, 1, 32767.0},
        {16, 0, 65535.0},
        {8, 1, 127.0},
        {24, 1, 8388607.0},
        {32, 0, 4294967295.0},
        {16, 2, 65535.0}, // only the lowest bit of isSigned counts
        {16, 3, 32767.0},
        {1, 1, 0.0},
        {0, 0, 0.0},
        {53, 0, 9007199254740991.0},
        {54, 0, 18014398509481984.0}, // 2^54 - 1 rounds to 2^54
        {1023, 0, std::ldexp(1.0, 1023)},
        {1024, 0, inf},
        {2147483647, 0, inf},
        {0, 1, 0.0}, // n < 0
        {-5, 0, 0.0},
        {-2147483647 - 1, 1, 0.0}, // n computed without overflow
    };
    for (const Case &c : cases) {
        // Compared as bits, so a result of -0.0 would not pass for 0.0.
        EXPECT_EQ(bitsOf(TOBREMA_bits2MaxA(c.bits, c.isSigned)), bitsOf(c.expected))
            << c.bits << ", " << c.isSigned;
    }
}

} // namespace
