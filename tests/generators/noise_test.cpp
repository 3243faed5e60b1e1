/*
 * Checks the white and pink noise generators, which scale integers drawn from one process-wide
 * random source. Seeding that source and replaying the seed in a private stream gives the exact
 * values to expect. Pink noise also keeps filter state in the oscillator record, while neither
 * kind moves the oscillator's time. The tests cover the sample formulas, block splits, empty
 * blocks, concurrent callers and each runnable instruction-set level. Since both generators draw
 * from the same source, expected values hold only if the draws happen in the same order.
 */
#include <tobremak.h>

#include "frame/random.h"
#include "reference/plain_noise.h"
#include "support/simd_levels.h"
#include "support/split_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

using split::bitsOf;
using support::expectSameBits;
using tobremak::RandomStream;
using tobremak::seedRandom;

using Generator = void (*)(TOBREMA_Osc *, double *, int);

// The byte pattern goes in first, so a field that the init leaves unset does not pass for zero,
// and records start alike for the byte comparisons below.
TOBREMA_Osc makeOsc(double amplitude, double offset = 0.0)
{
    TOBREMA_Osc osc;
    std::memset(&osc, 0xa5, sizeof osc);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so needs a void
    // function.
    EXPECT_EQ(TOBREMA_initOsc(&osc, 0.0, amplitude, 1.0, 1.0, offset), TOBREMA_OK);
    return osc;
}

// The count sizes the vector, so it must not be negative; tests of empty blocks call the generator
// directly.
std::vector<double> generate(Generator generator, TOBREMA_Osc &osc, int count)
{
    std::vector<double> out(static_cast<std::size_t>(count));
    generator(&osc, out.data(), count);
    return out;
}

TEST(WhiteNoise, IsTheDrawScaledOntoTheLattice)
{
    for (double amplitude : {1.0, 0.75, -2.0, 1e-3, 0.0}) {
        seedRandom(4321);
        TOBREMA_Osc osc = makeOsc(amplitude, 5.0); // the offset does not apply to noise
        const TOBREMA_Osc before = osc;
        const std::vector<double> out = generate(TOBREMA_WhiteNoiseOsc, osc, 2000);

        RandomStream draws(4321);
        // Spreads the draws 0 to 32767 over -amplitude to +amplitude. For 0.75 the scale is 1.5 /
        // 32767, so draw 0 gives -0.75 and draw 32767 gives about 0.75.
        const double scale = (amplitude + amplitude) / 32767.0;
        std::vector<double> expected;
        for (int i = 0; i < 2000; ++i) {
            expected.push_back(draws.next() * scale - amplitude);
        }
        expectSameBits(out, expected);
        // White noise keeps no state: the record, time included, is as it was.
        EXPECT_EQ(std::memcmp(&osc, &before, sizeof osc), 0);
    }
}

// Writes the filter out by hand for two samples: the first shows the input factors alone, the
// second adds feedback and the delayed tap.
TEST(PinkNoise, FirstSamplesFromAFreshRecord)
{
    const double amplitude = 0.8;
    seedRandom(99);
    TOBREMA_Osc osc = makeOsc(amplitude);
    const std::vector<double> out = generate(TOBREMA_PinkNoiseOsc, osc, 2);

    RandomStream draws(99);
    // Half the span of white noise: the draws cover amplitude / 2, and subtracting a quarter
    // centres them. With 0.8 the input runs from -0.2 to about 0.2.
    const double scale = amplitude / 65534.0;
    const double w0 = draws.next() * scale - amplitude * 0.25;
    const double w1 = draws.next() * scale - amplitude * 0.25;
    // From zero state each section holds just its input term; the delayed tap is still zero.
    const double first = w0 * 0.0555179 + w0 * 0.0750759 + w0 * 0.153852 + w0 * 0.3104856 +
                         w0 * 0.5329522 - w0 * 0.016898 + 0.0 + w0 * 0.5362;
    // An exact match depends on the order of the additions, since regrouping the terms can change
    // the last bits.
    EXPECT_EQ(bitsOf(out[0]), bitsOf(first));
    // The sum of the factors, up to the rounding of seven separate products.
    EXPECT_NEAR(out[0],
                w0 * (0.0555179 + 0.0750759 + 0.153852 + 0.3104856 + 0.5329522 - 0.016898 + 0.5362),
                1e-15);
    // The second sample feeds each section back and adds the first sample's delayed tap.
    const double second =
        (0.99886 * (w0 * 0.0555179) + w1 * 0.0555179) +
        (0.99332 * (w0 * 0.0750759) + w1 * 0.0750759) + (0.969 * (w0 * 0.153852) + w1 * 0.153852) +
        (0.8665 * (w0 * 0.3104856) + w1 * 0.3104856) + (0.55 * (w0 * 0.5329522) + w1 * 0.5329522) +
        (-0.7616 * (0.0 - w0 * 0.016898) - w1 * 0.016898) + w0 * 0.115926 + w1 * 0.5362;
    EXPECT_EQ(bitsOf(out[1]), bitsOf(second));
    // The last state slot holds the tap of the newest input, ready to be added to the next sample.
    EXPECT_EQ(bitsOf(osc.pinkState[6]), bitsOf(w1 * 0.115926));
    EXPECT_EQ(bitsOf(osc.elapsed), bitsOf(0.0));
}

TEST(Noise, BlockSplitsMatchOneBlock)
{
    for (Generator generator : {TOBREMA_WhiteNoiseOsc, TOBREMA_PinkNoiseOsc}) {
        seedRandom(2718);
        TOBREMA_Osc whole = makeOsc(0.6);
        const std::vector<double> expected =
            generate(generator, whole, split::totalOf(split::kUnevenBlocks));

        // The first run used up its draws, so the source must be seeded again for the pieces to
        // see the same values.
        seedRandom(2718);
        TOBREMA_Osc pieces = makeOsc(0.6);
        std::vector<double> out(expected.size());
        split::inBlocks(split::kUnevenBlocks, [&](std::size_t first, int count) {
            generator(&pieces, out.data() + first, count);
        });
        expectSameBits(out, expected);
        // Equal output is not enough: a state that differs here would show only in the next block.
        EXPECT_EQ(std::memcmp(&pieces, &whole, sizeof whole), 0);
    }
}

TEST(Noise, ZeroAmplitudeGivesZeros)
{
    for (Generator generator : {TOBREMA_WhiteNoiseOsc, TOBREMA_PinkNoiseOsc}) {
        TOBREMA_Osc osc = makeOsc(0.0);
        for (double v : generate(generator, osc, 500)) {
            // Compared as bits because the zeros must be positive: a draw times 0.0, less 0.0,
            // gives 0.0 and not -0.0.
            EXPECT_EQ(bitsOf(v), bitsOf(0.0));
        }
        for (double b : osc.pinkState) {
            EXPECT_EQ(bitsOf(b), bitsOf(0.0));
        }
    }
}

TEST(Noise, EmptyBlocksDrawNothingAndKeepTheState)
{
    for (Generator generator : {TOBREMA_WhiteNoiseOsc, TOBREMA_PinkNoiseOsc}) {
        TOBREMA_Osc osc = makeOsc(1.0);
        // Fills the pink state with running values, so an empty block that cleared it would be
        // noticed.
        generate(TOBREMA_PinkNoiseOsc, osc, 10);
        const TOBREMA_Osc before = osc;
        // Comes after the warm-up, which draws ten values of its own; the final check needs the
        // source at the start of seed 555.
        seedRandom(555);
        for (int count : {0, -3}) {
            double out[2] = {7.0, 7.0};
            generator(&osc, out, count);
            EXPECT_EQ(out[0], 7.0);
            EXPECT_EQ(out[1], 7.0);
        }
        EXPECT_EQ(std::memcmp(&osc, &before, sizeof osc), 0);
        EXPECT_EQ(tobremak::takeRandom(1).next(), RandomStream(555).next());
    }
}

TEST(Noise, LeavesTheOscillatorTimeWhereItWas)
{
    TOBREMA_Osc interrupted = makeOsc(1.0);
    // Copied before any sample is made, so both records start at the same phase.
    TOBREMA_Osc plain = interrupted;
    generate(TOBREMA_SineOsc, interrupted, 10);
    generate(TOBREMA_PinkNoiseOsc, interrupted, 50);
    generate(TOBREMA_WhiteNoiseOsc, interrupted, 50);
    const std::vector<double> after = generate(TOBREMA_SineOsc, interrupted, 10);
    const std::vector<double> sine = generate(TOBREMA_SineOsc, plain, 20);
    // The second ten sine samples must equal samples 10 to 19 of an unbroken run, so the 100 noise
    // samples in between took no oscillator time.
    expectSameBits(after, std::vector<double>(sine.begin() + 10, sine.end()));
}

// Threads drawing at once must together receive exactly the values that one caller would get: 4 *
// 300 * 37 = 44400 draws, none lost and none handed out twice.
TEST(WhiteNoise, ConcurrentCallsShareTheSequenceWithoutLossOrRepeat)
{
    // Amplitude 32767/2 makes the scale exactly 1, so every sample is r - 16383.5 and gives r back.
    constexpr double kAmplitude = 32767.0 / 2.0;
    constexpr int kThreads = 4;
    constexpr int kCalls = 300;
    constexpr int kBlock = 37;
    seedRandom(8080);
    // Each thread appends to its own vector, so no lock is needed. The outer vector has its full
    // size before the threads start and never moves.
    std::vector<std::vector<int>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Takes t by value, because the loop changes it while the threads run.
        threads.emplace_back([&drawn, t] {
            TOBREMA_Osc osc;
            TOBREMA_initOsc(&osc, 0.0, kAmplitude, 1.0, 1.0, 0.0);
            double out[kBlock];
            for (int call = 0; call < kCalls; ++call) {
                TOBREMA_WhiteNoiseOsc(&osc, out, kBlock);
                for (double v : out) {
                    // Undoes the scaling without rounding: a sample of -16383.5 gives draw 0, and
                    // 16383.5 gives 32767.
                    drawn[static_cast<std::size_t>(t)].push_back(static_cast<int>(v + kAmplitude));
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    std::vector<int> all;
    for (const std::vector<int> &values : drawn) {
        all.insert(all.end(), values.begin(), values.end());
    }
    RandomStream single(8080);
    std::vector<int> expected;
    for (std::size_t i = 0; i < all.size(); ++i) {
        expected.push_back(single.next());
    }
    // Which thread got which block depends on timing, so only the collections can be compared.
    // Sorting keeps duplicates, so a repeated or missing draw still shows.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

// Amplitudes whose arithmetic meets zeros, subnormals, overflow (2 x the largest double is
// infinite, so the white scale is) and NaN; with one NaN input every NaN in play has its bits.
TEST(Noise, EverySimdLevelMatchesThePlainLoopsBitForBit)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double amplitudes[] = {0.6,
                                 0.0,
                                 -0.0,
                                 -2.5,
                                 1e300,
                                 std::numeric_limits<double>::max(),
                                 -inf,
                                 std::numeric_limits<double>::denorm_min() * 3,
                                 std::numeric_limits<double>::quiet_NaN()};
    std::mt19937 engine(4242);
    // Sizes go below zero on purpose, so empty calls fall between real ones and must leave source
    // and state alone.
    std::uniform_int_distribution<int> blockSize(-2, 300);
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const levels::Forced forced(level);
        ASSERT_EQ(tobremak::activeSimdLevel(), level);
        for (double amplitude : amplitudes) {
            SCOPED_TRACE(amplitude);
            // A new seed for each amplitude, taken from a fixed engine, so a failure can be
            // repeated.
            const auto seed = static_cast<std::uint32_t>(engine());
            // Uneven blocks, empty ones among them, and one that spans several chunks.
            std::vector<int> blocks;
            for (int b = 0; b < 12; ++b) {
                blocks.push_back(blockSize(engine));
            }
            blocks.insert(blocks.begin() + 5, 1500);
            const int total = split::totalOf(blocks);

            TOBREMA_Osc white = makeOsc(amplitude);
            TOBREMA_Osc pink = makeOsc(amplitude);
            std::vector<double> whiteOut(static_cast<std::size_t>(total));
            std::vector<double> pinkOut(static_cast<std::size_t>(total));
            seedRandom(seed);
            // White and pink take turns on the shared source within each block. The reference
            // below must alternate in the same way, or both would see other draws.
            split::inBlocks(blocks, [&](std::size_t first, int count) {
                TOBREMA_WhiteNoiseOsc(&white, whiteOut.data() + first, count);
                TOBREMA_PinkNoiseOsc(&pink, pinkOut.data() + first, count);
            });

            RandomStream draws(seed);
            // All zeros, to match the state of a freshly initialised record.
            double pinkState[7] = {};
            std::vector<double> whiteExpected(whiteOut.size());
            std::vector<double> pinkExpected(pinkOut.size());
            split::inBlocks(blocks, [&](std::size_t first, int count) {
                reference::plainWhiteNoise(draws, amplitude, whiteExpected.data() + first, count);
                reference::plainPinkNoise(draws, amplitude, pinkState, pinkExpected.data() + first,
                                          count);
            });
            expectSameBits(whiteOut, whiteExpected);
            expectSameBits(pinkOut, pinkExpected);
            // The state is checked slot by slot, so a failure names the filter section that
            // drifted.
            for (int b = 0; b < 7; ++b) {
                EXPECT_EQ(bitsOf(pink.pinkState[b]), bitsOf(pinkState[b])) << "b" << b;
            }
            // The shared source moved past exactly the values drawn.
            EXPECT_EQ(tobremak::takeRandom(1).next(), draws.next());
        }
    }
}

} // namespace
