#include "seams/allocation_faults.h"

#include <tobremak.h>

#include "support/records.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using support::bitsOf;
using support::bytesOf;
using support::prefill;
using RecordBytes = support::RecordBytes<TOBREMA_FIR>;

namespace fault = tobremak::testing;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using AutoDesign = int (*)(TOBREMA_FIR *, double, double, double);

// The fall in dB from the cut-off to the measuring point of a sinc-windowed trial of this length.
double measuredFall(int kind, int length, double freq)
{
    TOBREMA_FIR trial;
    EXPECT_EQ(TOBREMA_initFIR(&trial, 1000.0, length, kind, freq, 0.0, 1, 1.0), 0);
    const double point = kind == TOBREMA_LOWPASS ? 2.0 * freq : 0.5 * freq;
    const double fall = TOBREMA_calcAFC_dB(&trial, freq) - TOBREMA_calcAFC_dB(&trial, point);
    TOBREMA_doneFIR(&trial);
    return fall;
}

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

        // The record holds what a direct set-up of that length gives.
        TOBREMA_FIR direct;
        ASSERT_EQ(TOBREMA_initFIR(&direct, 1000.0, c.expectedLength, c.kind, 100.0, 0.0, 1, 1.0),
                  0);
        for (int i = 0; i < c.expectedLength; ++i) {
            EXPECT_EQ(bitsOf(fir.coeffs[i]), bitsOf(direct.coeffs[i])) << c.name << ", tap " << i;
            EXPECT_EQ(bitsOf(fir.history[i]), bitsOf(0.0)) << c.name;
        }
        TOBREMA_doneFIR(&direct);
        TOBREMA_doneFIR(&fir);

        // Measured independently: every shorter odd length falls short, the one found passes.
        for (int length = 7; length < c.expectedLength; length += 2) {
            EXPECT_LT(measuredFall(c.kind, length, 100.0), c.attenuation)
                << c.name << ", " << length;
        }
        EXPECT_GE(measuredFall(c.kind, c.expectedLength, 100.0), c.attenuation) << c.name;
    }
    // The fall is not monotonic in the length: a longer high-pass measures less than 27 taps.
    EXPECT_GT(measuredFall(TOBREMA_HIGHPASS, 27, 100.0), 60.0);
    EXPECT_LT(measuredFall(TOBREMA_HIGHPASS, 29, 100.0), 40.0);
}

TEST(AutoDesign, UnreachableAttenuationReleasesTheRecord)
{
    struct Case {
        const char *name;
        AutoDesign design;
        double attenuation;
        double freq;
    };
    const Case cases[] = {
        // 800 Hz mirrors 200 Hz, in the pass band: the fall stays near -6 dB.
        {"low-pass cut-off at 400 Hz", TOBREMA_initLPFAuto, 3.0, 400.0},
        {"NaN attenuation, low-pass", TOBREMA_initLPFAuto, kNaN, 100.0},
        {"NaN attenuation, high-pass", TOBREMA_initHPFAuto, kNaN, 100.0},
    };
    for (const Case &c : cases) {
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
