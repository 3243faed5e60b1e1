#include "frame/random.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace {

using tobremak::RandomStream;
using tobremak::seedRandom;
using tobremak::seedRandomFromClock;
using tobremak::takeRandom;

// The generator written out step by step, as the reference for the shared source.
std::vector<int> referenceSequence(std::uint32_t seed, int count)
{
    std::vector<int> values;
    std::uint32_t state = seed;
    for (int i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        values.push_back(static_cast<int>((state >> 16) & 0x7fffu));
    }
    return values;
}

std::vector<int> drawSingly(int count)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(takeRandom(1).next());
    }
    return values;
}

TEST(RandomSource, SeedOneGivesTheClassicSequence)
{
    seedRandom(1);
    // The first values of srand(1) in the C standard's sample generator.
    EXPECT_EQ(drawSingly(5), (std::vector<int>{16838, 5758, 10113, 17515, 31051}));
}

TEST(RandomSource, SameSeedSameSequence)
{
    for (std::uint32_t seed : {0u, 1u, 12345u, 0xdeadbeefu, 0xffffffffu}) {
        seedRandom(seed);
        EXPECT_EQ(drawSingly(1000), referenceSequence(seed, 1000)) << seed;
    }
}

TEST(RandomSource, BlocksContinueTheSingleDrawSequence)
{
    // Reserving blocks of any size yields the same values as drawing one at a time.
    seedRandom(777);
    std::vector<int> values;
    for (int count : {0, 1, 2, 3, 5, 100, 1, 0, -4, 4096, 37}) {
        RandomStream stream = takeRandom(count);
        for (int i = 0; i < count; ++i) {
            values.push_back(stream.next());
        }
    }
    EXPECT_EQ(values, referenceSequence(777, static_cast<int>(values.size())));
}

TEST(RandomSource, EmptyReservationDrawsNothing)
{
    seedRandom(42);
    takeRandom(0);
    takeRandom(-10);
    EXPECT_EQ(drawSingly(10), referenceSequence(42, 10));
}

TEST(RandomSource, ValuesSpanTheWholeRangeUniformly)
{
    seedRandom(2024);
    constexpr int kDraws = 32768 * 16;
    std::vector<int> histogram(16, 0);
    int lowest = 32767;
    int highest = 0;
    RandomStream stream = takeRandom(kDraws);
    for (int i = 0; i < kDraws; ++i) {
        const int r = stream.next();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        lowest = r < lowest ? r : lowest;
        highest = r > highest ? r : highest;
        ++histogram[static_cast<std::size_t>(r / 2048)];
    }
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 32767);
    for (int bucket : histogram) {
        // Each sixteenth of the range expects 32768 draws; 5 % is many standard deviations.
        EXPECT_NEAR(bucket, 32768, 1638);
    }
}

TEST(RandomSource, ClockSeedsItsLow32Bits)
{
    seedRandom(99);
    seedRandomFromClock(static_cast<std::time_t>(-1)); // unavailable clock: seed kept
    EXPECT_EQ(drawSingly(5), referenceSequence(99, 5));

    seedRandomFromClock(static_cast<std::time_t>(0x123456789LL));
    EXPECT_EQ(drawSingly(5), referenceSequence(0x23456789u, 5));

    // Different seconds, different sequences.
    seedRandomFromClock(static_cast<std::time_t>(1767225600));
    const std::vector<int> first = drawSingly(8);
    seedRandomFromClock(static_cast<std::time_t>(1767225601));
    EXPECT_NE(drawSingly(8), first);
}

} // namespace
