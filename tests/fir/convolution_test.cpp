#include "fir/convolution.h"

#include "reference/plain_fir.h"
#include "support/simd_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using tobremak::convolveBlock;
using tobremak::SimdLevel;
using tobremak::seams::forceSimdLevel;

// Puts the supported level back when a test ends, whatever it forced.
class FastConvolution : public ::testing::Test {
  protected:
    void TearDown() override { tobremak::seams::restoreSimdLevel(); }
};

// Same bits, or both NaN: which NaN payload survives an addition of two NaNs depends on the operand
// order the compiler picks for the commutative instruction, in the direct form as much as here.
bool sameValue(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

void expectSameValues(const std::vector<double> &actual, const std::vector<double> &expected,
                      const char *what)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (!sameValue(actual[i], expected[i])) {
            ADD_FAILURE() << what << "[" << i << "]: " << actual[i] << " against " << expected[i];
            return;
        }
    }
}

// A filter state run by the direct form and, beside it, by the fast routine apart and in place.
struct Filters {
    std::vector<double> coeffs;
    std::vector<double> plainHistory, apartHistory, inPlaceHistory;
    int plainPos, apartPos, inPlacePos;

    Filters(std::vector<double> kernel, const std::vector<double> &ring, int pos)
        : coeffs(std::move(kernel)), plainHistory(ring), apartHistory(ring), inPlaceHistory(ring),
          plainPos(pos), apartPos(pos), inPlacePos(pos)
    {
    }

    // Runs one block through all three and checks that outputs, rings and positions agree.
    void runBlock(const std::vector<double> &in)
    {
        const int length = static_cast<int>(coeffs.size());
        const int count = static_cast<int>(in.size());
        // One spare sample past the block catches a write beyond count.
        const double sentinel = 12345.0;
        std::vector<double> plainOut(in.size() + 1, sentinel);
        std::vector<double> apartOut(in.size() + 1, sentinel);
        std::vector<double> block(in);
        block.push_back(sentinel);

        plainPos = reference::plainFIRRoutine(coeffs.data(), plainHistory.data(), plainOut.data(),
                                              in.data(), length, count, plainPos);
        apartPos = convolveBlock(coeffs.data(), apartHistory.data(), apartOut.data(), in.data(),
                                 length, count, apartPos);
        inPlacePos = convolveBlock(coeffs.data(), inPlaceHistory.data(), block.data(), block.data(),
                                   length, count, inPlacePos);

        expectSameValues(apartOut, plainOut, "out");
        expectSameValues(block, plainOut, "in-place out");
        expectSameValues(apartHistory, plainHistory, "history");
        expectSameValues(inPlaceHistory, plainHistory, "in-place history");
        EXPECT_EQ(apartPos, plainPos);
        EXPECT_EQ(inPlacePos, plainPos);
    }
};

// Samples mostly of moderate size, with zeros of both signs, subnormals, huge values, infinities
// and NaNs at the given rate.
class SampleSource {
  public:
    explicit SampleSource(std::uint64_t seed) : engine_(seed) {}

    double sample(double specialRate)
    {
        if (std::uniform_real_distribution<double>(0.0, 1.0)(engine_) >= specialRate) {
            return std::uniform_real_distribution<double>(-1.0, 1.0)(engine_);
        }
        static const double specials[] = {
            0.0,
            -0.0,
            std::numeric_limits<double>::denorm_min(),
            -3.5e-310,
            1.0e300,
            -1.0e300,
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::quiet_NaN(),
            -std::numeric_limits<double>::quiet_NaN(),
        };
        return specials[integer(0, std::size(specials) - 1)];
    }

    // Coefficients as a designed kernel has them, with a few zeros and tiny values among them.
    std::vector<double> kernel(int length)
    {
        std::vector<double> coeffs(static_cast<std::size_t>(length));
        for (double &c : coeffs) {
            const int pick = integer(0, 40);
            c = pick == 0   ? 0.0
                : pick == 1 ? 1.0e-310
                            : std::uniform_real_distribution<double>(-0.5, 0.5)(engine_);
        }
        return coeffs;
    }

    std::vector<double> block(int count, double specialRate)
    {
        std::vector<double> samples(static_cast<std::size_t>(count));
        for (double &s : samples) {
            s = sample(specialRate);
        }
        return samples;
    }

    int integer(int low, int high)
    {
        return std::uniform_int_distribution<int>(low, high)(engine_);
    }

  private:
    std::mt19937_64 engine_;
};

// Block sizes that exercise every part of a block: empty, single samples, blocks shorter than the
// filter (all outputs reach into the ring), about the filter length, and several lengths long.
int randomBlockSize(SampleSource &source, int length)
{
    switch (source.integer(0, 5)) {
    case 0:
        return 0;
    case 1:
        return source.integer(1, 3);
    case 2:
        return source.integer(1, length);
    case 3:
        return length - 1 + source.integer(-2, 2);
    case 4:
        return source.integer(length, 3 * length + 70);
    default:
        return source.integer(1, 200);
    }
}

TEST_F(FastConvolution, MatchesDirectFormOnEveryLevelOverRandomBlocks)
{
    SampleSource source(20240611);
    // Lengths shorter than a vector's lanes, the benchmark's, and lengths whose windows, gathered
    // from the ring in runs of a few hundred taps, end in a run of one to three taps.
    std::vector<int> lengths{2, 3, 5, 31, 101, 255, 1023, 482, 484, 498, 506};
    for (int extra = 0; extra < 10; ++extra) {
        lengths.push_back(source.integer(2, 1100));
    }
    for (SimdLevel level : levels::runnable()) {
        forceSimdLevel(level);
        ASSERT_EQ(tobremak::activeSimdLevel(), level);
        for (int length : lengths) {
            SCOPED_TRACE(std::string(tobremak::simdLevelName(level)) + ", length " +
                         std::to_string(length));
            // A ring that already holds a signal and a random write position.
            Filters filters(source.kernel(length), source.block(length, 0.01),
                            source.integer(0, length - 1));
            int total = 0;
            for (int blockIndex = 0; total < 3 * length + 300; ++blockIndex) {
                SCOPED_TRACE("block " + std::to_string(blockIndex));
                const int count = std::max(0, randomBlockSize(source, length));
                // Some blocks clean, some with a special value in about every window, some dense.
                const double rates[] = {0.0, 0.5 / length, 0.02};
                filters.runBlock(source.block(count, rates[source.integer(0, 2)]));
                total += count;
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
}

TEST_F(FastConvolution, MatchesDirectFormAtTheBlockBoundaries)
{
    // Blocks that end right before, at and after the first output whose window lies inside the
    // block, around the tile widths, and an empty block in between.
    struct Case {
        int length;
        int pos;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        {2, 0, {1, 0, 1, 2, 3, 64, 65}},
        {3, 2, {2, 3, 4, 7, 9, 1}},
        {31, 30, {29, 30, 31, 32, 63, 64, 65, 128}},
        {101, 17, {100, 0, 101, 102, 4096}},
        {512, 511, {511, 512, 513, 1}},
        {1023, 5, {1022, 1023, 1024, 2047}},
    };
    for (SimdLevel level : levels::runnable()) {
        forceSimdLevel(level);
        SampleSource source(7);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(tobremak::simdLevelName(level)) + ", length " +
                         std::to_string(c.length));
            Filters filters(source.kernel(c.length), source.block(c.length, 0.0), c.pos);
            for (int count : c.blocks) {
                filters.runBlock(source.block(count, 0.0));
            }
        }
    }
}

TEST_F(FastConvolution, WindowOfNegativeZerosSumsToPositiveZero)
{
    // Every product is -0.0; only a sum that starts at +0.0 gives +0.0.
    const std::vector<double> coeffs(37, 0.5);
    for (SimdLevel level : levels::runnable()) {
        forceSimdLevel(level);
        std::vector<double> history(coeffs.size(), -0.0);
        const std::vector<double> in(100, -0.0);
        std::vector<double> out(in.size(), 1.0);
        convolveBlock(coeffs.data(), history.data(), out.data(), in.data(), 37, 100, 3);
        for (double y : out) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(y), 0u) << tobremak::simdLevelName(level);
        }
    }
}

TEST_F(FastConvolution, EmptyBlockTouchesNothing)
{
    const std::vector<double> coeffs{0.25, 0.5, 0.25};
    std::vector<double> history{1.0, 2.0, 3.0};
    double out = 7.0;
    const double in = 9.0;
    for (int count : {0, -1}) {
        EXPECT_EQ(convolveBlock(coeffs.data(), history.data(), &out, &in, 3, count, 2), 2);
    }
    EXPECT_EQ(history, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(out, 7.0);
}

} // namespace
