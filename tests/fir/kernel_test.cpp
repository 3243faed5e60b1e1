#include "fir/kernel.h"

#include "reference/plain_kernel.h"

#include <tobremak.h>

#include "support/records.h"
#include "support/same_bits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using support::bitsOf;

using tobremak::designFIRKernel;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.28318530717958;

std::vector<double> design(int length, int kind, double freq1, double freq2, int windowType,
                           double windowParam, double sampleRate = 1000.0)
{
    std::vector<double> coeffs(static_cast<std::size_t>(length), 0.0);
    designFIRKernel(coeffs.data(), length, sampleRate, freq1, freq2, kind, windowType, windowParam);
    return coeffs;
}

// The two cubic pieces as the window defines them.
double innerCubic(double y)
{
    return ((0.99938 + 0.041186 * y) - 1.637363 * (y * y)) + 0.828217 * (y * y * y);
}
double outerCubic(double y)
{
    return ((1.496611 - 1.701521 * y) + 0.372793 * (y * y)) + 0.0650621 * (y * y * y);
}

// Low-pass tap at distance x for u = 0.25 before windowing.
double lowPassIdeal(double x)
{
    return std::sin((x * kTwoPi) * 0.25) / (x * kPi);
}

TEST(KernelDesign, SmallLowPassesMatchTheirFormulas)
{
    // u = 0.25 throughout: 250 Hz at 1000 Hz.
    struct Case {
        const char *name;
        int length;
        int windowType;
        std::vector<double> expected;
    };
    const double nextToCentreSinc =
        lowPassIdeal(1.0) * std::fabs(std::sin(kPi / 2.0) / (kPi / 2.0));
    const Case cases[] = {
        {"length 2, cubic: x = 0.5, y = 1.5",
         2,
         TOBREMA_WINDOW_CUBIC,
         {lowPassIdeal(0.5) * outerCubic(1.5), lowPassIdeal(0.5) * outerCubic(1.5)}},
        {"length 3, cubic: centre 2u, x = 1, y = 1.5",
         3,
         TOBREMA_WINDOW_CUBIC,
         {lowPassIdeal(1.0) * outerCubic(1.5), 0.5, lowPassIdeal(1.0) * outerCubic(1.5)}},
        {"length 4, cubic: y = 0.5 inner, y = 1.5 outer",
         4,
         TOBREMA_WINDOW_CUBIC,
         {lowPassIdeal(1.5) * outerCubic(1.5), lowPassIdeal(0.5) * innerCubic(0.5),
          lowPassIdeal(0.5) * innerCubic(0.5), lowPassIdeal(1.5) * outerCubic(1.5)}},
        {"length 5, sinc: s = pi / 2",
         5,
         TOBREMA_WINDOW_SINC,
         {lowPassIdeal(2.0) * std::fabs(std::sin(kPi) / kPi), nextToCentreSinc, 0.5,
          nextToCentreSinc, lowPassIdeal(2.0) * std::fabs(std::sin(kPi) / kPi)}},
    };
    for (const Case &c : cases) {
        const std::vector<double> coeffs =
            design(c.length, TOBREMA_LOWPASS, 250.0, 0.0, c.windowType, 1.0);
        ASSERT_EQ(coeffs.size(), c.expected.size());
        for (std::size_t i = 0; i < coeffs.size(); ++i) {
            EXPECT_EQ(bitsOf(coeffs[i]), bitsOf(c.expected[i])) << c.name << ", tap " << i;
        }
    }
}

TEST(KernelDesign, CubicWindowFormsPowersThenSumsLeftToRight)
{
    // Length 9 with parameter 0.7: y = 0.2625 x reaches both pieces at awkward values, where a
    // nested (Horner) evaluation would round differently.
    const double scale = 0.7 * 1.5 / 4.0;
    const std::vector<double> coeffs =
        design(9, TOBREMA_LOWPASS, 250.0, 0.0, TOBREMA_WINDOW_CUBIC, 0.7);
    for (int x = 1; x <= 4; ++x) {
        const double y = scale * x;
        const double w = y <= 0.75 ? innerCubic(y) : outerCubic(y);
        EXPECT_EQ(bitsOf(coeffs[4 - x]), bitsOf(lowPassIdeal(x) * w)) << "x = " << x;
        EXPECT_EQ(bitsOf(coeffs[4 + x]), bitsOf(lowPassIdeal(x) * w)) << "x = " << x;
    }
}

TEST(KernelDesign, WorkedShapesOfSmallDesigns)
{
    // Closed forms at u = 0.25, worked by hand. The low-pass ideal at x is sin(pi x / 2) / (pi x):
    // sqrt 2 / pi at x = 0.5, 1 / pi at 1, sqrt 2 / (3 pi) at 1.5, 0 at 2, -1 / (3 pi) at 3. The
    // cubic window, its decimals multiplied out exactly: 0.714159375 at y = 0.5 (inner piece),
    // 0.2329451 at y = 1 (outer), 0.0026983375 at y = 1.5, 1.5038617 at y = 3. The outer piece's
    // terms of about 2.5 cancel to 0.0027 at y = 1.5, which leaves rounding of a few 1e-16: 2e-15
    // covers it.
    const double sqrt2 = std::sqrt(2.0);
    struct Case {
        int length;
        double windowParam;
        int tap;
        double expected;
    };
    const Case cases[] = {
        {2, 1.0, 0, 0.0026983375 * sqrt2 / kPi},       // x = 0.5, y = 1.5
        {3, 1.0, 0, 0.0026983375 / kPi},               // x = 1, y = 1.5
        {3, 1.0, 1, 0.5},                              // centre: 2u
        {4, 1.0, 0, 0.0026983375 * sqrt2 / (3 * kPi)}, // x = 1.5, y = 1.5
        {4, 1.0, 1, 0.714159375 * sqrt2 / kPi},        // x = 0.5, y = 0.5
        {7, 2.0, 0, -1.5038617 / (3 * kPi)},           // x = 3, y = 3: the window exceeds 1.5
        {7, 2.0, 1, 0.0},                              // x = 2, on a zero of the ideal
        {7, 2.0, 2, 0.2329451 / kPi},                  // x = 1, y = 1
    };
    for (const Case &c : cases) {
        const std::vector<double> coeffs =
            design(c.length, TOBREMA_LOWPASS, 250.0, 0.0, TOBREMA_WINDOW_CUBIC, c.windowParam);
        EXPECT_NEAR(coeffs[static_cast<std::size_t>(c.tap)], c.expected, 2e-15)
            << "length " << c.length << ", parameter " << c.windowParam << ", tap " << c.tap;
    }

    const std::vector<double> four =
        design(4, TOBREMA_LOWPASS, 250.0, 0.0, TOBREMA_WINDOW_CUBIC, 1.0);
    EXPECT_GT(std::fabs(four[1]), 10.0 * std::fabs(four[0]));

    // Sinc window: about 2 / pi^2 next to the centre, the outermost taps only rounding noise.
    const std::vector<double> five =
        design(5, TOBREMA_LOWPASS, 250.0, 0.0, TOBREMA_WINDOW_SINC, 1.0);
    EXPECT_NEAR(five[1], 2.0 / (kPi * kPi), 1e-15);
    EXPECT_LT(std::fabs(five[0]), 1e-15);

    // Cubic window with parameter 2.0 on length 7: y = 3.0 outermost, where the outer piece exceeds
    // 1.5, so those taps outgrow the ideal response; x = 2 falls on a zero of the sinc.
    const std::vector<double> seven =
        design(7, TOBREMA_LOWPASS, 250.0, 0.0, TOBREMA_WINDOW_CUBIC, 2.0);
    EXPECT_GT(std::fabs(seven[0]), 1.5 * std::fabs(lowPassIdeal(3.0)));
    EXPECT_LT(std::fabs(seven[1]), 1e-15);
    EXPECT_GT(seven[2], 0.0);
    EXPECT_EQ(bitsOf(seven[3]), bitsOf(0.5));
}

TEST(KernelDesign, AllPassTermIsKeptAtWholeDistances)
{
    // Odd high-pass and band-stop kernels carry sin(pi x) at whole x, which is not exactly zero.
    const double u = 100.0 / 1000.0;
    const double v = 300.0 / 1000.0;
    const std::vector<double> highPass =
        design(3, TOBREMA_HIGHPASS, 100.0, 0.0, TOBREMA_WINDOW_CUBIC, 1.0);
    const std::vector<double> bandStop =
        design(3, TOBREMA_BANDSTOP, 100.0, 300.0, TOBREMA_WINDOW_CUBIC, 1.0);
    const double w = outerCubic(1.5);
    const double highPassTap = (std::sin(kPi) - std::sin(kTwoPi * u)) / kPi * w;
    const double bandStopTap =
        ((std::sin(kPi) - std::sin(kTwoPi * v)) + std::sin(kTwoPi * u)) / kPi * w;
    EXPECT_EQ(bitsOf(highPass[0]), bitsOf(highPassTap));
    EXPECT_EQ(bitsOf(highPass[1]), bitsOf(1.0 - 2.0 * u));
    EXPECT_EQ(bitsOf(bandStop[0]), bitsOf(bandStopTap));
    EXPECT_EQ(bitsOf(bandStop[1]), bitsOf(1.0 - 2.0 * (v - u)));
    // The dropped term would give other bits here.
    EXPECT_NE(bitsOf(highPass[0]), bitsOf((0.0 - std::sin(kTwoPi * u)) / kPi * w));

    // Even lengths: sin(pi x) = +-1 at half distances, the all-pass part of the kernel.
    const std::vector<double> evenHighPass =
        design(2, TOBREMA_HIGHPASS, 100.0, 0.0, TOBREMA_WINDOW_CUBIC, 1.0);
    const double evenTap = (std::sin(0.5 * kPi) - std::sin((0.5 * kTwoPi) * u)) / (0.5 * kPi) * w;
    EXPECT_EQ(bitsOf(evenHighPass[0]), bitsOf(evenTap));
}

TEST(KernelDesign, SincWindowIgnoresItsParameter)
{
    for (int kind = TOBREMA_LOWPASS; kind <= TOBREMA_BANDSTOP; ++kind) {
        const std::vector<double> one = design(21, kind, 120.0, 340.0, TOBREMA_WINDOW_SINC, 1.0);
        const std::vector<double> seven = design(21, kind, 120.0, 340.0, TOBREMA_WINDOW_SINC, 7.0);
        for (std::size_t i = 0; i < one.size(); ++i) {
            EXPECT_EQ(bitsOf(one[i]), bitsOf(seven[i])) << "kind " << kind << ", tap " << i;
        }
    }
}

// Every tap against the plain formulas, which place each tap at its distance from the centre
// instead of designing one half and mirroring it; and every kernel exactly symmetric.
TEST(KernelDesign, MatchesThePlainFormulasAndIsExactlySymmetric)
{
    std::vector<int> lengths;
    for (int length = 2; length <= 41; ++length) {
        lengths.push_back(length);
    }
    for (int length : {100, 101, 999}) {
        lengths.push_back(length);
    }
    for (int kind = TOBREMA_LOWPASS; kind <= TOBREMA_BANDSTOP; ++kind) {
        for (int windowType : {TOBREMA_WINDOW_CUBIC, TOBREMA_WINDOW_SINC}) {
            for (double windowParam : {0.3, 0.7, 1.0, 2.5}) {
                for (int length : lengths) {
                    SCOPED_TRACE(::testing::Message()
                                 << "kind " << kind << ", window " << windowType << ", parameter "
                                 << windowParam << ", length " << length);
                    const std::vector<double> c =
                        design(length, kind, 37.5, 411.0, windowType, windowParam, 44100.0);
                    support::expectSameBits(c,
                                            reference::plainKernel(length, kind, 44100.0, 37.5,
                                                                   411.0, windowType, windowParam),
                                            "kernel");
                    for (int i = 0; i < length; ++i) {
                        ASSERT_EQ(bitsOf(c[i]), bitsOf(c[length - 1 - i])) << "tap " << i;
                    }
                }
            }
        }
    }
}

TEST(KernelDesign, OddBandPassPlusBandStopIsAUnitImpulse)
{
    const std::vector<double> pass =
        design(5, TOBREMA_BANDPASS, 100.0, 300.0, TOBREMA_WINDOW_SINC, 1.0);
    const std::vector<double> stop =
        design(5, TOBREMA_BANDSTOP, 100.0, 300.0, TOBREMA_WINDOW_SINC, 1.0);
    EXPECT_NEAR(pass[2], 0.4, 1e-15);
    EXPECT_NEAR(stop[2], 0.6, 1e-15);
    for (int length : {3, 5, 31, 101}) {
        for (int windowType : {TOBREMA_WINDOW_CUBIC, TOBREMA_WINDOW_SINC}) {
            const std::vector<double> p =
                design(length, TOBREMA_BANDPASS, 100.0, 300.0, windowType, 1.0);
            const std::vector<double> s =
                design(length, TOBREMA_BANDSTOP, 100.0, 300.0, windowType, 1.0);
            for (int i = 0; i < length; ++i) {
                // Rounding of the sines and of sin(pi x) is all that separates them from the
                // impulse.
                EXPECT_NEAR(p[i] + s[i], i == length / 2 ? 1.0 : 0.0, 1e-14)
                    << "length " << length << ", tap " << i;
            }
        }
    }
    // Even lengths keep the all-pass part: the sum is far from an impulse.
    const std::vector<double> p =
        design(6, TOBREMA_BANDPASS, 100.0, 300.0, TOBREMA_WINDOW_SINC, 1.0);
    const std::vector<double> s =
        design(6, TOBREMA_BANDSTOP, 100.0, 300.0, TOBREMA_WINDOW_SINC, 1.0);
    EXPECT_GT(std::fabs(p[2] + s[2]), 0.1);
}

TEST(KernelDesign, RankKindsLeaveTheBufferAlone)
{
    for (int kind : {0, 5, 6, 7, 8}) { // no kind, the three rank kinds, out of range
        std::vector<double> coeffs(9, 0.25);
        designFIRKernel(coeffs.data(), 9, 1000.0, 100.0, 200.0, kind, TOBREMA_WINDOW_SINC, 1.0);
        for (double c : coeffs) {
            EXPECT_EQ(bitsOf(c), bitsOf(0.25)) << "kind " << kind;
        }
    }
}

} // namespace
