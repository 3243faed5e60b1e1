/*
 * Checks the FIR block routine directly against a plain reference convolution, then through the
 * slot that holds the routine filters run. A routine carries its state in two places: the history
 * array it updates and the ring position it returns, which the caller must pass to the next call.
 * The slot belongs to the whole process, so the tests that change it share a fixture that restores
 * the default. The last tests drive real filter records while the slot changes, first between
 * blocks and then from a second thread.
 */
#include "fir/routine.h"

#include "reference/plain_fir.h"

#include <tobremak.h>

#include "support/records.h"
#include "support/same_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

using support::bitsOf;

using tobremak::defaultFIRRoutine;

// Each call advances the caller's engine, so the order of calls decides the data and a fixed seed
// repeats the whole run. Values lie in [-1, 1).
std::vector<double> randomSamples(std::mt19937_64 &rng, int count)
{
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> samples(static_cast<std::size_t>(count));
    for (double &s : samples) {
        s = value(rng);
    }
    return samples;
}

using support::expectSameBits;

// The reference filters 300 samples in one call while the routine gets the same samples in random
// pieces. Output, final history and final position must all agree, so state lost at a block border
// shows up even when it falls near the end.
TEST(DefaultRoutine, MatchesThePlainConvolutionOverRandomStatesAndSplits)
{
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<int> lengthOf(2, 70);
    std::uniform_int_distribution<int> blockOf(1, 40);
    for (int trial = 0; trial < 60; ++trial) {
        const int length = lengthOf(rng);
        const std::vector<double> coeffs = randomSamples(rng, length);
        const std::vector<double> startHistory = randomSamples(rng, length);
        // Any index of the ring is a valid start, so the wrap from end to start falls at a
        // different sample in each trial.
        const int startPos = std::uniform_int_distribution<int>(0, length - 1)(rng);
        const std::vector<double> in = randomSamples(rng, 300);

        std::vector<double> expected(in.size());
        std::vector<double> expectedHistory = startHistory;
        const int expectedPos =
            reference::plainFIRRoutine(coeffs.data(), expectedHistory.data(), expected.data(),
                                       in.data(), length, static_cast<int>(in.size()), startPos);

        std::vector<double> out(in.size());
        std::vector<double> history = startHistory;
        int pos = startPos;
        // The loop has no step of its own: done grows by the block just run. Blocks hold at least
        // 1 sample, so it ends, and the minimum trims the last one: with 290 done and 40 drawn,
        // count is 10.
        for (int done = 0; done < static_cast<int>(in.size());) {
            const int count = std::min(blockOf(rng), static_cast<int>(in.size()) - done);
            // The returned position goes into the next call; passing startPos again would misalign
            // the history with the coefficients.
            pos = defaultFIRRoutine(coeffs.data(), history.data(), out.data() + done,
                                    in.data() + done, length, count, pos);
            done += count;
        }
        expectSameBits(out, expected, "output");
        expectSameBits(history, expectedHistory, "history");
        EXPECT_EQ(pos, expectedPos);
    }
}

TEST(DefaultRoutine, EmptyBlockReturnsPosAndTouchesNothing)
{
    const std::vector<double> coeffs{0.5, 0.25, 0.125};
    std::vector<double> history{1.0, 2.0, 3.0};
    std::vector<double> out{7.0, 7.0};
    const std::vector<double> in{9.0, 9.0};
    // A negative count is treated as empty, just like zero. The position passed in, 2, must come
    // back so that a caller can chain calls without testing for empty blocks.
    for (int count : {0, -1}) {
        EXPECT_EQ(
            defaultFIRRoutine(coeffs.data(), history.data(), out.data(), in.data(), 3, count, 2),
            2);
        expectSameBits(history, {1.0, 2.0, 3.0}, "history");
        expectSameBits(out, {7.0, 7.0}, "output");
    }
}

// Ignores coefficients, history and input and returns pos unchanged, so a filter served by it
// keeps the state left by its last default block.
int writeOnes(const double *, double *, double *out, const double *, int, int count, int pos)
{
    for (int i = 0; i < count; ++i) {
        out[i] = 1.0;
    }
    return pos;
}

// Differs from writeOnes in the value alone, which lets a test tell from any sample which of the
// two ran.
int writeTwos(const double *, double *, double *out, const double *, int, int count, int pos)
{
    for (int i = 0; i < count; ++i) {
        out[i] = 2.0;
    }
    return pos;
}

// Every test here changes the process-wide routine and puts the default back afterwards.
class InstalledRoutine : public ::testing::Test {
  protected:
    // Null selects the default. Teardown also runs after a failed assertion, so a custom routine
    // cannot leak into later tests of the same process.
    void TearDown() override { TOBREMA_setFIRRoutine(nullptr); }
};

TEST_F(InstalledRoutine, StartsAsTheDefault)
{
    EXPECT_EQ(tobremak::installedFIRRoutine(), &defaultFIRRoutine);
    TOBREMA_setFIRRoutine(writeOnes);
    EXPECT_EQ(tobremak::installedFIRRoutine(), &writeOnes);
    TOBREMA_setFIRRoutine(nullptr);
    EXPECT_EQ(tobremak::installedFIRRoutine(), &defaultFIRRoutine);
}

TEST_F(InstalledRoutine, ServesLinearFiltersUntilRemoved)
{
    std::mt19937_64 rng(7);
    const std::vector<double> first = randomSamples(rng, 16);
    const std::vector<double> second = randomSamples(rng, 16);
    const std::vector<double> third = randomSamples(rng, 16);

    TOBREMA_FIR lowPass;
    TOBREMA_FIR median;
    ASSERT_EQ(TOBREMA_initFIR(&lowPass, 1000.0, 9, TOBREMA_LOWPASS, 100.0, 0.0, 1, 1.0), 0);
    ASSERT_EQ(TOBREMA_initFIR(&median, 1000.0, 3, TOBREMA_MEDIAN, 0.0, 0.0, 1, 1.0), 0);
    // The reference takes the coefficients the library designed, so this test judges the filtering
    // and not the filter design.
    const std::vector<double> coeffs(lowPass.coeffs, lowPass.coeffs + 9);

    // The oracle sees only the blocks run by the default: the custom routine leaves history alone.
    std::vector<double> oracleHistory(9, 0.0);
    std::vector<double> expected(16);
    int oraclePos = 0;
    std::vector<double> out(16);

    TOBREMA_doFIR(&lowPass, out.data(), first.data(), 16);
    // The position is kept because the third block must carry on from where this one stopped.
    oraclePos = reference::plainFIRRoutine(coeffs.data(), oracleHistory.data(), expected.data(),
                                           first.data(), 9, 16, oraclePos);
    expectSameBits(out, expected, "default before");

    TOBREMA_setFIRRoutine(writeOnes);
    TOBREMA_doFIR(&lowPass, out.data(), second.data(), 16);
    expectSameBits(out, std::vector<double>(16, 1.0), "custom routine");
    std::vector<double> medianOut(3);
    std::vector<double> expectedMedian(3);
    std::vector<double> medianScratch(3), medianHistory(3, 0.0);
    // The median filter must not go through the installed routine: if it did, its output would be
    // three ones instead of the ranks of the input.
    TOBREMA_doFIR(&median, medianOut.data(), second.data(), 3);
    reference::plainRankFilter(medianScratch.data(), medianHistory.data(), expectedMedian.data(),
                               second.data(), 3, 3, 0, 1);
    expectSameBits(medianOut, expectedMedian, "rank filter under a custom routine");

    TOBREMA_setFIRRoutine(nullptr);
    TOBREMA_doFIR(&lowPass, out.data(), third.data(), 16);
    // Continues from the state after the first block, so a match also proves that the custom block
    // left the record's history and position alone.
    reference::plainFIRRoutine(coeffs.data(), oracleHistory.data(), expected.data(), third.data(),
                               9, 16, oraclePos);
    expectSameBits(out, expected, "default restored");

    TOBREMA_doneFIR(&lowPass);
    TOBREMA_doneFIR(&median);
}

TEST_F(InstalledRoutine, SwapWhileFilteringRunsOneRoutinePerBlock)
{
    TOBREMA_FIR fir;
    ASSERT_EQ(TOBREMA_initFIR(&fir, 1000.0, 5, TOBREMA_LOWPASS, 100.0, 0.0, 1, 1.0), 0);
    // Installed before the thread starts, so the default cannot serve the first blocks.
    TOBREMA_setFIRRoutine(writeOnes);
    std::atomic<bool> filtering{true};
    std::thread swapper([&filtering] {
        while (filtering.load()) {
            TOBREMA_setFIRRoutine(writeTwos);
            TOBREMA_setFIRRoutine(writeOnes);
        }
    });
    const std::vector<double> in(64, 0.0);
    std::vector<double> out(64);
    bool uniform = true;
    // Ends at the first bad block, which leaves out holding the evidence.
    for (int block = 0; block < 2000 && uniform; ++block) {
        TOBREMA_doFIR(&fir, out.data(), in.data(), 64);
        for (double v : out) {
            // Comparing with out[0] catches a block served by both routines. The check for 1.0 or
            // 2.0 catches the default, which would give zeros for this silent input.
            uniform = uniform && v == out[0] && (v == 1.0 || v == 2.0);
        }
    }
    // Must come before the join, since the swapper leaves its loop only when it sees the flag
    // cleared.
    filtering.store(false);
    swapper.join();
    EXPECT_TRUE(uniform);
    TOBREMA_doneFIR(&fir);
}

} // namespace
