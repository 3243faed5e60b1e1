#include "reference/plain_kernel.h"
#include "reference/plain_response.h"
#include "seams/allocation_faults.h"

#include <tobremak.h>

#include "support/records.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using support::bitsOf;
using support::bytesOf;
using support::prefill;
using RecordBytes = support::RecordBytes<TOBREMA_FIR>;

namespace fault = tobremak::testing;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using AutoDesign = int (*)(TOBREMA_FIR *, double, double, double);

// The fall in dB from the cut-off to the measuring point, an octave into the stop band, of the
// sinc-windowed trial of this length at 1000 Hz, from the plain design and the plain response.
double plainFall(int kind, int length, double freq)
{
    const std::vector<double> taps =
        reference::plainKernel(length, kind, 1000.0, freq, 0.0, TOBREMA_WINDOW_SINC, 1.0);
    const double point = kind == TOBREMA_LOWPASS ? 2.0 * freq : 0.5 * freq;
    return reference::plainResponseDB(taps, 1000.0, freq) -
           reference::plainResponseDB(taps, 1000.0, point);
}

// The plain search: the first odd length from 7 to 999 whose fall reaches the attenuation, 0 when
// none does.
int plainShortest(int kind, double attenuation, double freq)
{
    for (int length = 7; length <= 999; length += 2) {
        if (attenuation <= plainFall(kind, length, freq)) {
            return length;
        }
    }
    return 0;
}

// The lengths come from the falls of the trials at 1000 Hz with the cut-off at 100 Hz, in dB, for
// the odd lengths 7, 9, 11, ... 29, as the plain design and response give them:
//   low-pass   8.01 14.28 20.59 29.88 36.80 31.39 35.04 40.52 60.16 41.15 39.38 43.99
//   high-pass  2.03  4.55  7.24  9.44 11.26 13.26 16.04 19.98 25.50 33.79 62.24 39.81
// so 20 dB takes 11 taps for the low-pass and 23 for the high-pass (21 falls 0.02 dB short), 40 dB
// takes 21 and 27; the first trials already fall 8.01 and 2.03 dB, so 0 dB and -5 dB take 7 taps.
TEST(AutoDesign, FindsTheFirstOddLengthThatReachesTheAttenuation)
{
    struct Case {
        const char *name;
        AutoDesign design;
        int kind;
        double attenuation;
        int expectedLength;
    };
    const Case cases[] = {
        {"low-pass 20 dB", TOBREMA_initLPFAuto, TOBREMA_LOWPASS, 20.0, 11},
        {"low-pass 40 dB", TOBREMA_initLPFAuto, TOBREMA_LOWPASS, 40.0, 21},
        {"high-pass 20 dB", TOBREMA_initHPFAuto, TOBREMA_HIGHPASS, 20.0, 23},
        {"high-pass 40 dB", TOBREMA_initHPFAuto, TOBREMA_HIGHPASS, 40.0, 27},
        {"low-pass 0 dB", TOBREMA_initLPFAuto, TOBREMA_LOWPASS, 0.0, 7},
        {"high-pass -5 dB", TOBREMA_initHPFAuto, TOBREMA_HIGHPASS, -5.0, 7},
    };
    for (const Case &c : cases) {
        TOBREMA_FIR fir;
        prefill(fir);
        ASSERT_EQ(c.design(&fir, 1000.0, c.attenuation, 100.0), 0) << c.name;
        EXPECT_EQ(fir.kind, c.kind) << c.name;
        EXPECT_EQ(fir.length, c.expectedLength) << c.name;
        EXPECT_EQ(fir.freq1, 100.0) << c.name;
        EXPECT_EQ(fir.freq2, 0.0) << c.name;
        EXPECT_EQ(fir.pos, 0) << c.name;

        // The record holds the sinc-windowed design of that length and a fresh history.
        const std::vector<double> taps = reference::plainKernel(
            c.expectedLength, c.kind, 1000.0, 100.0, 0.0, TOBREMA_WINDOW_SINC, 1.0);
        for (int i = 0; i < c.expectedLength; ++i) {
            EXPECT_EQ(bitsOf(fir.coeffs[i]), bitsOf(taps[static_cast<std::size_t>(i)]))
                << c.name << ", tap " << i;
            EXPECT_EQ(bitsOf(fir.history[i]), bitsOf(0.0)) << c.name;
        }
        TOBREMA_doneFIR(&fir);

        // The plain search finds the same length: every shorter odd length falls short.
        EXPECT_EQ(plainShortest(c.kind, c.attenuation, 100.0), c.expectedLength) << c.name;
    }
    // The fall is not monotonic in the length: a longer high-pass measures less than 27 taps.
    EXPECT_GT(plainFall(TOBREMA_HIGHPASS, 27, 100.0), 60.0);
    EXPECT_LT(plainFall(TOBREMA_HIGHPASS, 29, 100.0), 40.0);
}

TEST(AutoDesign, UnreachableAttenuationReleasesTheRecord)
{
    struct Case {
        const char *name;
        AutoDesign design;
        int kind;
        double attenuation;
        double freq;
    };
    const Case cases[] = {
        // 800 Hz mirrors 200 Hz, in the pass band: the fall stays near -6 dB.
        {"low-pass cut-off at 400 Hz", TOBREMA_initLPFAuto, TOBREMA_LOWPASS, 3.0, 400.0},
        {"NaN attenuation, low-pass", TOBREMA_initLPFAuto, TOBREMA_LOWPASS, kNaN, 100.0},
        {"NaN attenuation, high-pass", TOBREMA_initHPFAuto, TOBREMA_HIGHPASS, kNaN, 100.0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(plainShortest(c.kind, c.attenuation, c.freq), 0) << c.name;
        TOBREMA_FIR fir;
        prefill(fir);
        EXPECT_EQ(c.design(&fir, 1000.0, c.attenuation, c.freq), TOBREMA_ERR_NO_LENGTH) << c.name;
        EXPECT_EQ(fir.kind, TOBREMA_RELEASED) << c.name;
        EXPECT_EQ(fir.coeffs, nullptr) << c.name;
        EXPECT_EQ(fir.history, nullptr) << c.name;
    }
}

TEST(AutoDesign, FailedChecksLeaveTheRecordUntouched)
{
    struct Case {
        const char *name;
        double sampleRate;
        double freq;
        int expected;
    };
    const Case cases[] = {
        {"cut-off 0.5 Hz", 1000.0, 0.5, TOBREMA_ERR_FREQUENCY},
        {"cut-off at half the rate", 1000.0, 500.0, TOBREMA_ERR_FREQUENCY},
        {"sample rate 1.0", 1.0, 100.0, TOBREMA_ERR_SAMPLE_RATE},
    };
    for (AutoDesign design : {TOBREMA_initLPFAuto, TOBREMA_initHPFAuto}) {
        EXPECT_EQ(design(nullptr, 1000.0, 20.0, 100.0), TOBREMA_ERR_NULL_RECORD);
        for (const Case &c : cases) {
            TOBREMA_FIR fir;
            prefill(fir);
            const RecordBytes before = bytesOf(fir);
            EXPECT_EQ(design(&fir, c.sampleRate, 20.0, c.freq), c.expected) << c.name;
            EXPECT_EQ(bytesOf(fir), before) << c.name;
        }
    }
}

TEST(AutoDesign, FailedAllocationGivesTheRecordBackAsItWas)
{
    // Each trial allocates two buffers; 40 dB needs several trials, so failures hit the first
    // trial's history and coefficients and later trials' as well.
    for (AutoDesign design : {TOBREMA_initLPFAuto, TOBREMA_initHPFAuto}) {
        for (int successes : {0, 1, 2, 3, 6, 7}) {
            TOBREMA_FIR fir;
            prefill(fir);
            const RecordBytes before = bytesOf(fir);
            fault::failAllocationsAfter(successes);
            const int status = design(&fir, 1000.0, 40.0, 100.0);
            fault::failAllocationsAfter(-1);
            EXPECT_EQ(status, TOBREMA_ERR_NO_MEMORY) << "after " << successes;
            EXPECT_EQ(bytesOf(fir), before) << "after " << successes;
        }
    }
}

} // namespace
