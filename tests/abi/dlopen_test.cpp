// Loads the built shared library the way a host does: dlopen, dlsym for each function, calls
// through the resolved pointers, dlclose.
#include <tobremak.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Opens the library afresh for each test and closes it afterwards, so no test depends on a handle
// left by another. One test asks which names the library exposes and which it hides; the other two
// resolve functions into typed pointers, assert that none is null and only then call through them.
// The records those calls fill are declared in the test itself, from the public header's types.
class LoadedLibrary : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // RTLD_NOW binds the library's undefined functions during the load, so an unmet dependency
        // fails here and not in the middle of a later call.
        handle_ = dlopen(TOBREMAK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }

    void TearDown() override
    {
        // TearDown also runs after the assertion in SetUp has failed, and then there is no handle
        // to close.
        if (handle_ != nullptr) {
            EXPECT_EQ(dlclose(handle_), 0) << dlerror();
        }
    }

    // The cast cannot compare Function with the real signature, so the caller must spell it
    // exactly as the header declares it. A name that is not found records a failure and comes back
    // as null without ending the test.
    template <typename Function> Function resolve(const char *name)
    {
        void *symbol = dlsym(handle_, name);
        EXPECT_NE(symbol, nullptr) << name << ": " << dlerror();
        return reinterpret_cast<Function>(symbol);
    }

    void *handle_ = nullptr;
};

TEST_F(LoadedLibrary, ResolvesEveryDeclaredFunction)
{
    const char *names[] = {
        "TOBREMA_VersionStrK",     "TOBREMA_Amp",
        "TOBREMA_Reverse",         "TOBREMA_Detector1HP",
        "TOBREMA_Detector2HP",     "TOBREMA_isPwr2",
        "TOBREMA_bits2MaxA",       "TOBREMA_initFIR",
        "TOBREMA_doFIR",           "TOBREMA_doneFIR",
        "TOBREMA_setFIRRoutine",   "TOBREMA_calcAFC",
        "TOBREMA_calcAFC_dB",      "TOBREMA_initLPFAuto",
        "TOBREMA_initHPFAuto",     "TOBREMA_initEQUCh",
        "TOBREMA_setEQUChK",       "TOBREMA_doEQUCh",
        "TOBREMA_doneEQUCh",       "TOBREMA_initFHT",
        "TOBREMA_doFHT",           "TOBREMA_clearAccFHT",
        "TOBREMA_doneFHT",         "TOBREMA_initOsc",
        "TOBREMA_SineOsc",         "TOBREMA_CosineOsc",
        "TOBREMA_WhiteNoiseOsc",   "TOBREMA_PinkNoiseOsc",
        "TOBREMA_initOnOffPulser", "TOBREMA_OnOffPulser",
        "TOBREMA_initFade",        "TOBREMA_doFade",
    };
    for (const char *name : names) {
        EXPECT_NE(dlsym(handle_, name), nullptr) << name;
    }
    // Internal routines stay inside (abi.shipped checks that each of these names exists).
    std::istringstream internal(TOBREMAK_INTERNAL_SYMBOLS);
    std::string symbol;
    int checked = 0;
    while (internal >> symbol) {
        EXPECT_EQ(dlsym(handle_, symbol.c_str()), nullptr) << symbol;
        ++checked;
    }
    // An empty list would skip the loop and pass without a single lookup.
    EXPECT_GT(checked, 0);
}

TEST_F(LoadedLibrary, CallsThroughResolvedPointers)
{
    auto version = resolve<const char *(*)()>("TOBREMA_VersionStrK");
    auto amp = resolve<void (*)(double, double *, const double *, int)>("TOBREMA_Amp");
    auto maxA = resolve<double (*)(int, int)>("TOBREMA_bits2MaxA");
    // A failure in resolve is not fatal, so this is what stops the test before a call through
    // null.
    ASSERT_TRUE(version && amp && maxA);
    EXPECT_STREQ(version(), "1.0.0");
    const double in[3] = {1.0, -2.0, 0.5};
    double out[3] = {};
    amp(2.0, out, in, 3);
    EXPECT_EQ(out[1], -4.0);
    // 2^15 - 1 = 32767 is exact in a double, so no tolerance is needed.
    EXPECT_EQ(maxA(16, 1), 32767.0);
}

TEST_F(LoadedLibrary, RunsARecordThroughItsLifecycle)
{
    auto initFIR = resolve<int (*)(TOBREMA_FIR *, double, int, int, double, double, int, double)>(
        "TOBREMA_initFIR");
    auto doFIR = resolve<void (*)(TOBREMA_FIR *, double *, const double *, int)>("TOBREMA_doFIR");
    auto doneFIR = resolve<void (*)(TOBREMA_FIR *)>("TOBREMA_doneFIR");
    auto initOsc =
        resolve<int (*)(TOBREMA_Osc *, double, double, double, double, double)>("TOBREMA_initOsc");
    auto sine = resolve<void (*)(TOBREMA_Osc *, double *, int)>("TOBREMA_SineOsc");
    ASSERT_TRUE(initFIR && doFIR && doneFIR && initOsc && sine);

    TOBREMA_Osc osc;
    ASSERT_EQ(initOsc(&osc, 0.0, 1.0, 50.0, 1000.0, 0.0), TOBREMA_OK);
    std::vector<double> tone(256);
    sine(&osc, tone.data(), 256);

    TOBREMA_FIR fir;
    ASSERT_EQ(initFIR(&fir, 1000.0, 31, TOBREMA_LOWPASS, 200.0, 0.0, TOBREMA_WINDOW_SINC, 1.0),
              TOBREMA_OK);
    std::vector<double> filtered(256);
    doFIR(&fir, filtered.data(), tone.data(), 256);
    // A 50 Hz tone passes a 200 Hz low-pass nearly unchanged once the filter has settled.
    EXPECT_NEAR(filtered[255], tone[255 - 15], 0.05);
    doneFIR(&fir);
    EXPECT_EQ(fir.kind, TOBREMA_RELEASED);
    EXPECT_EQ(fir.coeffs, nullptr);
}

} // namespace
