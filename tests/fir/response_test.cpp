#include "fir/response.h"

#include "reference/plain_kernel.h"
#include "reference/plain_response.h"

#include <tobremak.h>

#include "support/records.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using support::bitsOf;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.28318530717958;

// A linear record over taps the test chooses.
TOBREMA_FIR recordOver(std::vector<double> &taps, double sampleRate = 1000.0)
{
    TOBREMA_FIR fir{};
    fir.kind = TOBREMA_LOWPASS;
    fir.length = static_cast<int>(taps.size());
    fir.coeffs = taps.data();
    fir.sampleRate = sampleRate;
    return fir;
}

TEST(Response, RecordsWithoutALinearResponse)
{
    EXPECT_EQ(TOBREMA_calcAFC(nullptr, 100.0), 0.0);
    EXPECT_EQ(TOBREMA_calcAFC_dB(nullptr, 100.0), -1000.0);

    TOBREMA_FIR fir;
    ASSERT_EQ(TOBREMA_initFIR(&fir, 1000.0, 5, TOBREMA_MEDIAN, 0.0, 0.0, 1, 1.0), 0);
    for (double freq : {0.0, 123.0, 499.0, -40.0}) {
        EXPECT_EQ(TOBREMA_calcAFC(&fir, freq), 1.0);
        EXPECT_EQ(TOBREMA_calcAFC_dB(&fir, freq), 0.0);
    }
    TOBREMA_doneFIR(&fir);
    for (int kind : {-1, 0, 8}) { // released, never set up, out of range
        fir.kind = kind;          // buffers are null: neither function may read them
        EXPECT_EQ(TOBREMA_calcAFC(&fir, 100.0), 0.0) << "kind " << kind;
        EXPECT_EQ(TOBREMA_calcAFC_dB(&fir, 100.0), -1000.0) << "kind " << kind;
    }
}

TEST(Response, ShortFiltersMatchClosedForms)
{
    // Two taps: |a + b e^(-iw)|^2 = a^2 + b^2 + 2ab cos w. Three symmetric taps: |c + 2a cos w|.
    std::vector<double> two{0.75, -0.3};
    std::vector<double> three{0.2, 0.5, 0.2};
    const TOBREMA_FIR twoTaps = recordOver(two);
    const TOBREMA_FIR threeTaps = recordOver(three);
    for (double freq : {0.0, 50.0, 250.0, 333.0, 500.0, -120.0, 1370.0}) {
        const double w = (kTwoPi * freq) / 1000.0;
        const double twoExpected = std::sqrt(0.75 * 0.75 + 0.09 + 2.0 * 0.75 * -0.3 * std::cos(w));
        const double threeExpected = std::fabs(0.5 + 0.4 * std::cos(w));
        // The closed forms group the same terms differently: a few units in the last place.
        EXPECT_NEAR(TOBREMA_calcAFC(&twoTaps, freq), twoExpected, 1e-15) << freq << " Hz";
        EXPECT_NEAR(TOBREMA_calcAFC(&threeTaps, freq), threeExpected, 1e-15) << freq << " Hz";
        EXPECT_NEAR(TOBREMA_calcAFC_dB(&threeTaps, freq), 20.0 * std::log10(threeExpected), 1e-13);
    }
}

TEST(Response, DesignedLowPassesAtWorkedFrequencies)
{
    TOBREMA_FIR five, three, four;
    ASSERT_EQ(TOBREMA_initFIR(&five, 1000.0, 5, TOBREMA_LOWPASS, 250.0, 0.0, 1, 1.0), 0);
    ASSERT_EQ(TOBREMA_initFIR(&three, 1000.0, 3, TOBREMA_LOWPASS, 250.0, 0.0, 1, 1.0), 0);
    ASSERT_EQ(TOBREMA_initFIR(&four, 1000.0, 4, TOBREMA_LOWPASS, 250.0, 0.0, 0, 1.0), 0);

    // Taps practically 0, 2/pi^2, 0.5, 2/pi^2, 0: rounding noise in the outer taps only.
    const double side = 4.0 / (kPi * kPi);
    EXPECT_NEAR(TOBREMA_calcAFC(&five, 0.0), 0.5 + side, 1e-14);
    EXPECT_NEAR(TOBREMA_calcAFC(&five, 250.0), 0.5, 1e-14);
    EXPECT_NEAR(TOBREMA_calcAFC_dB(&five, 250.0), 20.0 * std::log10(0.5), 1e-12);
    EXPECT_NEAR(TOBREMA_calcAFC(&five, 500.0), 0.5 - side, 1e-14);
    for (double freq : {0.0, 100.0, 250.0, 400.0, 500.0}) {
        EXPECT_NEAR(TOBREMA_calcAFC(&three, freq), 0.5, 1e-14) << freq << " Hz";
    }
    const double at0 = TOBREMA_calcAFC(&four, 0.0);
    const double at250 = TOBREMA_calcAFC(&four, 250.0);
    const double at375 = TOBREMA_calcAFC(&four, 375.0);
    EXPECT_GT(at0, at250);
    EXPECT_GT(at250, at375);
    EXPECT_DOUBLE_EQ(at0,
                     std::fabs(four.coeffs[0] + four.coeffs[1] + four.coeffs[2] + four.coeffs[3]));

    TOBREMA_doneFIR(&five);
    TOBREMA_doneFIR(&three);
    TOBREMA_doneFIR(&four);
}

TEST(Response, MatchesTheDefiningSumBitForBit)
{
    // Each angle is k times w, not a running sum of w: over 101 taps the two differ in the last
    // bits.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> value(-0.5, 0.5);
    std::vector<double> taps(101);
    for (double &t : taps) {
        t = value(rng);
    }
    const TOBREMA_FIR fir = recordOver(taps, 48000.0);
    for (double freq : {17.0, 997.0, 4410.0, 12345.6, 23999.0}) {
        const double expected = reference::plainResponse(taps, 48000.0, freq);
        EXPECT_EQ(bitsOf(TOBREMA_calcAFC(&fir, freq)), bitsOf(expected)) << freq << " Hz";
        EXPECT_EQ(bitsOf(TOBREMA_calcAFC_dB(&fir, freq)), bitsOf(20.0 * std::log10(expected)));
    }

    // Designed filters of every linear kind, read from the record the library set up.
    for (int kind = TOBREMA_LOWPASS; kind <= TOBREMA_BANDSTOP; ++kind) {
        for (int length : {2, 7, 64, 255}) {
            TOBREMA_FIR designed;
            ASSERT_EQ(TOBREMA_initFIR(&designed, 44100.0, length, kind, 300.0, 5000.0, 1, 1.0), 0);
            const std::vector<double> plainTaps = reference::plainKernel(
                length, kind, 44100.0, 300.0, kind <= TOBREMA_HIGHPASS ? 0.0 : 5000.0, 1, 1.0);
            for (double freq : {0.0, 300.0, 2500.0, 5000.0, 22050.0, 30000.0}) {
                EXPECT_EQ(bitsOf(TOBREMA_calcAFC_dB(&designed, freq)),
                          bitsOf(reference::plainResponseDB(plainTaps, 44100.0, freq)))
                    << "kind " << kind << ", length " << length << ", " << freq << " Hz";
            }
            TOBREMA_doneFIR(&designed);
        }
    }
}

TEST(Response, MinusThousandDecibelsOnlyForAnExactZero)
{
    std::vector<double> zeros(6, 0.0);
    const TOBREMA_FIR silent = recordOver(zeros);
    EXPECT_EQ(TOBREMA_calcAFC(&silent, 100.0), 0.0);
    EXPECT_EQ(TOBREMA_calcAFC_dB(&silent, 100.0), -1000.0);

    // An even-length symmetric filter has its zero at half the rate, missed by rounding.
    TOBREMA_FIR even;
    ASSERT_EQ(TOBREMA_initFIR(&even, 1000.0, 8, TOBREMA_LOWPASS, 200.0, 0.0, 1, 1.0), 0);
    const double magnitude = TOBREMA_calcAFC(&even, 500.0);
    EXPECT_GT(magnitude, 0.0);
    EXPECT_LT(magnitude, 1e-12);
    const double dB = TOBREMA_calcAFC_dB(&even, 500.0);
    EXPECT_LT(dB, -200.0);
    EXPECT_GT(dB, -1000.0);
    TOBREMA_doneFIR(&even);
}

} // namespace
