#include "spectrum/kaiser.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<double> kaiser(int size, double beta)
{
    std::vector<double> window(static_cast<std::size_t>(size));
    tobremak::kaiserWindow(window.data(), size, beta);
    return window;
}

std::uint64_t bits(double x)
{
    return std::bit_cast<std::uint64_t>(x);
}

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

        EXPECT_EQ(bits(w[0]), bits(w[static_cast<std::size_t>(last)]));
        EXPECT_NEAR(w[0] * i0Beta, 1.0, seriesTolerance);
        for (int i = 0; i < c.size; ++i) {
            const double r = (2.0 * i - last) / last;
            const double exact = std::cyl_bessel_i(0.0, c.beta * std::sqrt(1.0 - r * r)) / i0Beta;
            ASSERT_NEAR(w[static_cast<std::size_t>(i)] / exact, 1.0, seriesTolerance) << "i " << i;
            ASSERT_EQ(bits(w[static_cast<std::size_t>(i)]),
                      bits(w[static_cast<std::size_t>(last - i)]))
                << "i " << i;
        }
        if (c.size % 2 == 0 && c.size > 2) {
            const double middle = w[static_cast<std::size_t>(c.size / 2)];
            EXPECT_LT(middle, 1.0);
            EXPECT_GT(middle, 0.98);
        }
    }
}

TEST(KaiserWindow, SignOfBetaDoesNotMatter)
{
    for (double beta : {0.5, 5.0, 30.0}) {
        const std::vector<double> positive = kaiser(32, beta);
        const std::vector<double> negative = kaiser(32, -beta);
        for (std::size_t i = 0; i < positive.size(); ++i) {
            ASSERT_EQ(bits(positive[i]), bits(negative[i])) << "beta " << beta << ", i " << i;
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
    EXPECT_EQ(bits(w[31]), bits(w[32]));
}

TEST(KaiserWindow, NonPositiveSizeWritesNothing)
{
    double guard = -3.0;
    tobremak::kaiserWindow(&guard, 0, 5.0);
    tobremak::kaiserWindow(&guard, -4, 5.0);
    EXPECT_EQ(guard, -3.0);
}

} // namespace
