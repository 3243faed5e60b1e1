/*
 * Checks the block routine of the pink filter against a per-sample reference loop, at each level
 * that levels::runnable lists. A trial draws block sizes, white input and a seven-value state,
 * lets the reference compute the expected output and final state, and then filters the same blocks
 * from copies of that state. Output and state must both match, since the state is all that one
 * block hands to the next.
 */
#include "generators/pink_filter.h"

#include "reference/plain_noise.h"
#include "support/same_bits.h"
#include "support/simd_levels.h"
#include "support/special_values.h"
#include "support/split_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using split::bitsOf;
using support::expectSameBits;

// Every level against the per-sample loop: random white inputs among special values (one NaN in
// each trial), random starting states (special values among them), uneven blocks (odd, even, single
// and empty ones), and each block filtered both from a separate input and in place.
TEST(PinkFilter, EverySimdLevelMatchesThePlainLoopBitForBit)
{
    // The engine is seeded once, outside the loop over the levels, so each level gets draws of its
    // own.
    std::mt19937_64 engine(20261223);
    std::uniform_int_distribution<int> blockSize(-1, 70);
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const levels::Forced forced(level);
        // Without this check, a level that did not take effect would be tested under the wrong
        // name.
        ASSERT_EQ(tobremak::activeSimdLevel(), level);
        for (int trial = 0; trial < 40; ++trial) {
            special::Values draw(engine, special::trialNaN(trial), 0.25);
            std::vector<int> blocks;
            for (int b = 0; b < 10; ++b) {
                blocks.push_back(blockSize(engine));
            }
            const int total = split::totalOf(blocks);
            std::vector<double> white(static_cast<std::size_t>(total));
            for (double &w : white) {
                w = draw();
            }
            double start[7];
            for (double &b : start) {
                b = trial < 20 ? std::uniform_real_distribution<double>(-1.0, 1.0)(engine) : draw();
            }

            // plainPinkStep updates the state it is given, so it works on a copy and start stays
            // intact for the two runs below.
            double expectedState[7];
            std::copy(std::begin(start), std::end(start), expectedState);
            std::vector<double> expected(white.size());
            for (std::size_t i = 0; i < white.size(); ++i) {
                expected[i] = reference::plainPinkStep(expectedState, white[i]);
            }

            double apartState[7];
            double inPlaceState[7];
            std::copy(std::begin(start), std::end(start), apartState);
            std::copy(std::begin(start), std::end(start), inPlaceState);
            std::vector<double> apart(white.size(), -1.0);
            // Input and output are the same memory here, so the filter must read a white sample
            // before writing over it.
            std::vector<double> inPlace = white;
            split::inBlocks(blocks, [&](std::size_t first, int count) {
                tobremak::runPinkFilter(apartState, apart.data() + first, white.data() + first,
                                        count);
                tobremak::runPinkFilter(inPlaceState, inPlace.data() + first,
                                        inPlace.data() + first, count);
            });
            expectSameBits(apart, expected);
            expectSameBits(inPlace, expected);
            for (int b = 0; b < 7; ++b) {
                // Compared by bits because == fails for identical NaNs and takes 0.0 and -0.0 as
                // equal.
                EXPECT_EQ(bitsOf(apartState[b]), bitsOf(expectedState[b])) << "b" << b;
                EXPECT_EQ(bitsOf(inPlaceState[b]), bitsOf(expectedState[b])) << "b" << b;
            }
        }
    }
}

} // namespace
