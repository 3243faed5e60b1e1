#include "spectrum/windowing.h"

#include "support/same_bits.h"
#include "support/simd_levels.h"
#include "support/special_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

using support::expectSameBits;

std::vector<double> drawValues(special::Values &draw, int count)
{
    std::vector<double> values(static_cast<std::size_t>(count));
    for (double &v : values) {
        v = draw();
    }
    return values;
}

// Blocks shorter than the frame, as long, longer, empty and negative; windows with special values
// (0.0 times a negative, infinite or NaN window value is not +0.0); the block apart from the frame,
// the frame itself and overlapping it either way.
TEST(Windowing, LoadWindowedMatchesLoadThenWindowAtEveryLevel)
{
    std::mt19937_64 engine(78);
    constexpr int size = 64;
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const levels::Forced forced(level);
        int trial = 0;
        for (int count : {-3, 0, 1, 5, 63, 64, 65, 200}) {
            for (int offset : {-1000, 0, 3, -5}) { // -1000: a separate block
                SCOPED_TRACE(count);
                SCOPED_TRACE(offset);
                special::Values draw(engine, special::trialNaN(trial++), 100.0);
                const std::vector<double> window = drawValues(draw, size);
                // The frame sits at index 8 of a wider buffer, so a block may start before it.
                const std::vector<double> start = drawValues(draw, size + 16 + 200);
                std::vector<double> buffer = start;
                std::vector<double> separate = drawValues(draw, 200);
                double *frame = buffer.data() + 8;
                const double *in = offset == -1000 ? separate.data() : frame + offset;

                std::vector<double> expected = start;
                double *expectedFrame = expected.data() + 8;
                const double *expectedIn =
                    offset == -1000 ? separate.data() : expectedFrame + offset;
                const int loaded = std::clamp(count, 0, size);
                std::memmove(expectedFrame, expectedIn,
                             sizeof(double) * static_cast<std::size_t>(loaded));
                std::fill(expectedFrame + loaded, expectedFrame + size, 0.0);
                for (int i = 0; i < size; ++i) {
                    expectedFrame[i] = expectedFrame[i] * window[static_cast<std::size_t>(i)];
                }

                tobremak::loadWindowed(frame, window.data(), size, in, count);
                expectSameBits(buffer, expected);
            }
        }
    }
}

} // namespace
