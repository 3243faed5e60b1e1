// The one rule for null and released records: every block function and generator given a null
// record does nothing, the response functions read it as a released filter, and a released
// analyser's TOBREMA_doFHT does nothing.
#include "frame/random.h"

#include <tobremak.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Runs the calls through one table, so that each meets the same three checks: no crash, an
// unchanged output block, and no draw from the random source.
TEST(NullRecord, EveryBlockFunctionAndGeneratorLeavesItsBlocksAndTheRandomSourceAlone)
{
    struct Case {
        const char *name;
        // One signature fits filters, generators and the analyser; each lambda drops the arguments
        // its function does not take.
        std::function<void(double *out, const double *in, int count)> call;
    };
    const Case cases[] = {
        {"TOBREMA_doFIR",
         [](double *out, const double *in, int n) { TOBREMA_doFIR(nullptr, out, in, n); }},
        {"TOBREMA_doEQUCh",
         [](double *out, const double *in, int n) { TOBREMA_doEQUCh(nullptr, out, in, n); }},
        {"TOBREMA_doFade",
         [](double *out, const double *in, int n) { TOBREMA_doFade(nullptr, out, in, n); }},
        {"TOBREMA_doFHT", [](double *, const double *in, int n) { TOBREMA_doFHT(nullptr, in, n); }},
        {"TOBREMA_SineOsc",
         [](double *out, const double *, int n) { TOBREMA_SineOsc(nullptr, out, n); }},
        {"TOBREMA_CosineOsc",
         [](double *out, const double *, int n) { TOBREMA_CosineOsc(nullptr, out, n); }},
        {"TOBREMA_WhiteNoiseOsc",
         [](double *out, const double *, int n) { TOBREMA_WhiteNoiseOsc(nullptr, out, n); }},
        {"TOBREMA_PinkNoiseOsc",
         [](double *out, const double *, int n) { TOBREMA_PinkNoiseOsc(nullptr, out, n); }},
        {"TOBREMA_OnOffPulser",
         [](double *out, const double *, int n) { TOBREMA_OnOffPulser(nullptr, out, n); }},
    };
    const std::vector<double> in{1.0, -2.0, 3.0, -4.0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded afresh for each case, so a draw made by one function cannot hide or cause a
        // failure in the next.
        tobremak::seedRandom(99);
        // The blocks start at 7.0 and not at zero, because a function that cleared its output
        // would otherwise pass unnoticed.
        std::vector<double> out(in.size(), 7.0);
        c.call(out.data(), in.data(), static_cast<int>(in.size()));
        EXPECT_EQ(out, std::vector<double>(in.size(), 7.0));
        // The next shared value must still be the first one of seed 99. Even one consumed draw
        // would shift it.
        EXPECT_EQ(tobremak::takeRandom(1).next(), tobremak::RandomStream(99).next());
    }
    // Has no block to check, so the test is that the call returns.
    TOBREMA_setEQUChK(nullptr, 6.0);
}

TEST(NullRecord, ResponseReadsAsAReleasedFilter)
{
    // A real filter is built and then released, so the comparison is with a record that once held
    // coefficients.
    TOBREMA_FIR released;
    ASSERT_EQ(TOBREMA_initFIR(&released, 48000.0, 31, TOBREMA_LOWPASS, 1000.0, 0.0,
                              TOBREMA_WINDOW_SINC, 1.0),
              TOBREMA_OK);
    TOBREMA_doneFIR(&released);
    for (double freq : {0.0, 1000.0}) {
        EXPECT_EQ(TOBREMA_calcAFC(nullptr, freq), 0.0);
        // A gain of zero has no finite logarithm; the decibel form reports -1000 instead of minus
        // infinity.
        EXPECT_EQ(TOBREMA_calcAFC_dB(nullptr, freq), -1000.0);
        EXPECT_EQ(TOBREMA_calcAFC(&released, freq), TOBREMA_calcAFC(nullptr, freq));
        EXPECT_EQ(TOBREMA_calcAFC_dB(&released, freq), TOBREMA_calcAFC_dB(nullptr, freq));
    }
}

TEST(ReleasedRecord, AnalyserBlockDoesNothing)
{
    TOBREMA_FHT fht;
    ASSERT_EQ(TOBREMA_initFHT(&fht, 64, 48000.0, 1.0, 5.0), TOBREMA_OK);
    TOBREMA_doneFHT(&fht);
    // Taken after the release, so it records what the release left behind and not the live
    // analyser.
    const TOBREMA_FHT before = fht;
    const std::vector<double> in(64, 0.5);
    // A full frame of 64 samples arrives, yet neither the frame pointer nor the counters may move.
    TOBREMA_doFHT(&fht, in.data(), 64);
    EXPECT_EQ(fht.frame, nullptr);
    EXPECT_EQ(fht.frameCount, before.frameCount);
    EXPECT_EQ(fht.size, before.size);
}

} // namespace
