#include "spectrum/kaiser.h"

#include "reference/plain_kaiser.h"
#include "support/records.h"
#include "support/same_bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<double> kaiser(int size, double beta)
{
    std::vector<double> window(static_cast<std::size_t>(size));
    tobremak::kaiserWindow(window.data(), size, beta);
    return window;
}

using support::bitsOf;

// The series stops once its newest squared term is below 1e-8 of the sum, so up to beta 20 it
// agrees with I0 to about 1e-9 relative; 1e-8 leaves room.
constexpr double seriesTolerance = 1e-8;

TEST(KaiserWindow, MatchesTheClosedFormAndIsExactlySymmetric)
{
    struct Case {
        int size;
        double beta;
    };
    const Case cases[] = {{32, 5.0}, {64, 8.0}, {33, 3.0}, {2, 4.0}, {1024, 12.0}, {256, 20.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "N " << c.size << ", beta " << c.beta);
        const std::vector<double> w = kaiser(c.size, c.beta);
        const double i0Beta = std::cyl_bessel_i(0.0, c.beta);
        const int last = c.size - 1;

        EXPECT_EQ(bitsOf(w[0]), bitsOf(w[static_cast<std::size_t>(last)]));
        EXPECT_NEAR(w[0] * i0Beta, 1.0, seriesTolerance);
        for (int i = 0; i < c.size; ++i) {
            const double r = (2.0 * i - last) / last;
            const double exact = std::cyl_bessel_i(0.0, c.beta * std::sqrt(1.0 - r * r)) / i0Beta;
            ASSERT_NEAR(w[static_cast<std::size_t>(i)] / exact, 1.0, seriesTolerance) << "i " << i;
            ASSERT_EQ(bitsOf(w[static_cast<std::size_t>(i)]),
                      bitsOf(w[static_cast<std::size_t>(last - i)]))
                << "i " << i;
        }
        if (c.size % 2 == 0 && c.size > 2) {
            const double middle = w[static_cast<std::size_t>(c.size / 2)];
            EXPECT_LT(middle, 1.0);
            EXPECT_GT(middle, 0.98);
        }
    }
}

// The series, its stopping rule and its cap fix every bit: small and large windows, betas where the
// tolerance stops the series and betas where the cap does, and negative betas.
TEST(KaiserWindow, MatchesThePlainFormulaBitForBit)
{
    for (int size : {2, 3, 32, 33, 64, 1024, 4096}) {
        for (double beta : {0.0, 0.5, 5.0, -5.0, 8.0, 12.0, 20.0, 25.0, 30.0, -60.0}) {
            SCOPED_TRACE(testing::Message() << "N " << size << ", beta " << beta);
            std::vector<double> expected(static_cast<std::size_t>(size));
            reference::plainKaiserWindow(expected.data(), size, beta);
            support::expectSameBits(kaiser(size, beta), expected, "window");
        }
    }
}

TEST(KaiserWindow, SignOfBetaDoesNotMatter)
{
    for (double beta : {0.5, 5.0, 30.0}) {
        const std::vector<double> positive = kaiser(32, beta);
        const std::vector<double> negative = kaiser(32, -beta);
        for (std::size_t i = 0; i < positive.size(); ++i) {
            ASSERT_EQ(bitsOf(positive[i]), bitsOf(negative[i])) << "beta " << beta << ", i " << i;
        }
    }
}

TEST(KaiserWindow, ZeroBetaIsRectangular)
{
    for (double v : kaiser(64, 0.0)) {
        ASSERT_EQ(v, 1.0);
    }
}

// Past beta 20 the series is cut at 25 terms: at beta 30 the normaliser falls about 1.6e-4 short of
// I0(30), so the end values come out that much above 1 / I0(30); the shape stays symmetric.
TEST(KaiserWindow, LargeBetaIsCutAtTwentyFiveTerms)
{
    const std::vector<double> w = kaiser(64, 30.0);
    const double shortfall = w[0] * std::cyl_bessel_i(0.0, 30.0) - 1.0;
    EXPECT_GT(shortfall, 1.5e-4);
    EXPECT_LT(shortfall, 1.7e-4);
    EXPECT_EQ(bitsOf(w[31]), bitsOf(w[32]));
}

TEST(KaiserWindow, NonPositiveSizeWritesNothing)
{
    double guard = -3.0;
    tobremak::kaiserWindow(&guard, 0, 5.0);
    tobremak::kaiserWindow(&guard, -4, 5.0);
    EXPECT_EQ(guard, -3.0);
}

} // namespace
