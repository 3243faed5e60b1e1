/*
 * Checks that drawScaled fills a block with the same bits, and leaves the stream in the same
 * state, as taking the values one at a time. Two streams with equal seeds run side by side, one
 * drawn as a block and the other through next().
 */
#include "generators/scaled_draws.h"

#include "frame/random.h"
#include "support/simd_levels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace {

using tobremak::RandomStream;

// Block lengths on both sides of every multiple of the lane groups, and long ones.
TEST(ScaledDraws, BlocksMatchTheStreamOnEverySimdLevel)
{
    std::vector<int> counts{-1, 0, 4099, 100000};
    for (int count = 1; count <= 70; ++count) {
        counts.push_back(count);
    }
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const levels::Forced forced(level);
        ASSERT_EQ(tobremak::activeSimdLevel(), level);
        std::uint32_t seed = 0x9e3779b9u;
        for (int count : counts) {
            SCOPED_TRACE(count);
            seed = seed * 2654435761u + 1u;
            RandomStream block(seed);
            RandomStream single(seed);
            constexpr double scale = 0.3711, shift = -1.25; // products and sums that round
            // One element more than the block needs, so an overrun would replace the last 7.0;
            // counts of -1 and 0 leave only that element.
            std::vector<double> out(static_cast<std::size_t>(count > 0 ? count : 0) + 1, 7.0);
            tobremak::drawScaled(block, out.data(), count, scale, shift);
            for (int i = 0; i < count; ++i) {
                // The shift is subtracted, so -1.25 raises each value by 1.25.
                const double expected = static_cast<double>(single.next()) * scale - shift;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(out[static_cast<std::size_t>(i)]),
                          std::bit_cast<std::uint64_t>(expected))
                    << "value " << i;
            }
            EXPECT_EQ(out.back(), 7.0); // nothing beyond the block
            // A block that drew ahead could still match here, yet would change the values drawn
            // after it.
            EXPECT_EQ(block.state(), single.state());
        }
    }
}

} // namespace
