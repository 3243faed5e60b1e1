// Block processing allocates nothing: every buffer is made by init..., so a host may call do... on
// a real-time thread. The allocator of this program counts, and each case counts around its calls
// only.
#include "allocation_counter.h"

#include <tobremak.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// The returned vector takes its storage from the heap, so every case calls this before
// startCounting(). The samples depend on the index alone, which gives each run the same input.
std::vector<double> testSignal(int count)
{
    std::vector<double> signal(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        signal[static_cast<std::size_t>(i)] = std::sin(0.37 * i) + 0.25 * std::cos(2.9 * i);
    }
    return signal;
}

// Allocations the counter sees from one malloc and one operator new, called through volatile
// pointers so the compiler cannot pair and drop them.
long countedByProbe()
{
    void *(*volatile allocate)(std::size_t) = std::malloc;
    void *(*volatile create)(std::size_t) = ::operator new;
    allocations::startCounting();
    // Just these two requests fall inside the counted window. Both blocks are released after
    // stopCounting(), each by the function that matches its allocator.
    void *block = allocate(100);
    void *object = create(100);
    const long counted = allocations::stopCounting();
    std::free(block);
    ::operator delete(object);
    return counted;
}

// Probes the counter before each case. With a counter that sees nothing, every expectation of zero
// allocations would hold without proving anything, so the case is skipped instead.
class NoAllocation : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A tool that replaces the allocator itself (valgrind) takes the counter's place.
        if (countedByProbe() == 0) {
            GTEST_SKIP() << "the allocator is replaced by the tool running this program";
        }
    }
};

TEST_F(NoAllocation, CounterSeesEachAllocation)
{
    // One malloc plus one operator new make 2. A counter that missed one of them would give 1, and
    // one that counted operator new again through an inner malloc would give 3.
    EXPECT_EQ(countedByProbe(), 2);
}

TEST_F(NoAllocation, FilterBlocksOfEveryKind)
{
    // Windows up to long ones: a sort of a long window must not ask the heap for scratch space.
    for (int length : {2, 31, 128, 129, 1000}) {
        // Walks the kinds as integers, so it relies on TOBREMA_LOWPASS to TOBREMA_MAXIMUM being
        // consecutive values.
        for (int kind = TOBREMA_LOWPASS; kind <= TOBREMA_MAXIMUM; ++kind) {
            TOBREMA_FIR fir;
            ASSERT_EQ(TOBREMA_initFIR(&fir, 48000.0, length, kind, 1000.0, 5000.0, 1, 1.0),
                      TOBREMA_OK);
            const std::vector<double> in = testSignal(3000);
            std::vector<double> out(in.size());
            allocations::startCounting();
            // Each call starts again at the front of both buffers, so the largest count, 1999,
            // stays within their 3000 samples. The zero and negative counts hold the empty calls
            // to the same rule.
            for (int count : {1000, 1, 0, -3, 1999}) {
                TOBREMA_doFIR(&fir, out.data(), in.data(), count);
            }
            // Output and input are the same buffer here, so filtering in place is counted too.
            TOBREMA_doFIR(&fir, out.data(), out.data(), 1000);
            const double response =
                TOBREMA_calcAFC(&fir, 2000.0) + TOBREMA_calcAFC_dB(&fir, 9000.0);
            // Counting stops before the record is released and before the expectations, whose
            // failure messages may use the heap themselves.
            const long counted = allocations::stopCounting();
            TOBREMA_doneFIR(&fir);
            EXPECT_EQ(counted, 0) << "kind " << kind << ", length " << length;
            EXPECT_FALSE(std::isnan(response));
        }
    }
}

TEST_F(NoAllocation, EqualiserBlocks)
{
    TOBREMA_EQUCh eq;
    ASSERT_EQ(TOBREMA_initEQUCh(&eq, 48000.0, 255.0, 500.0, 2000.0, 12.0), TOBREMA_OK);
    const std::vector<double> in = testSignal(2048);
    std::vector<double> out(in.size());
    allocations::startCounting();
    for (double gainDB : {6.0, -6.0, 0.0, 40.0}) {
        // The gain changes inside the counted window, so setting it between blocks must not
        // allocate either.
        TOBREMA_setEQUChK(&eq, gainDB);
        TOBREMA_doEQUCh(&eq, out.data(), in.data(), 2048);
        TOBREMA_doEQUCh(&eq, out.data(), in.data(), 0);
    }
    const long counted = allocations::stopCounting();
    TOBREMA_doneEQUCh(&eq);
    EXPECT_EQ(counted, 0);
}

TEST_F(NoAllocation, AnalyserBlocks)
{
    for (int size : {32, 1024, 16384}) {
        for (double refAmplitude : {-1.0, 1.0}) {
            TOBREMA_FHT fht;
            ASSERT_EQ(TOBREMA_initFHT(&fht, size, 48000.0, refAmplitude, 6.0), TOBREMA_OK);
            const std::vector<double> in = testSignal(2 * size);
            allocations::startCounting();
            // The signal holds 2 * size samples, so the largest count reads exactly to its end.
            // size / 3 gives a block shorter than the transform: 10 samples for size 32, 341 for
            // 1024.
            for (int count : {size, size / 3, 2 * size, 0, -1}) {
                TOBREMA_doFHT(&fht, in.data(), count);
            }
            TOBREMA_clearAccFHT(&fht);
            // Runs one more block so that the first one after a clear is counted as well.
            TOBREMA_doFHT(&fht, in.data(), size);
            const long counted = allocations::stopCounting();
            TOBREMA_doneFHT(&fht);
            EXPECT_EQ(counted, 0) << "size " << size;
        }
    }
}

TEST_F(NoAllocation, GeneratorsAndFades)
{
    TOBREMA_Osc osc;
    TOBREMA_PulserState pulser;
    TOBREMA_Fade linear;
    TOBREMA_Fade exponential;
    ASSERT_EQ(TOBREMA_initOsc(&osc, 30.0, 0.5, 440.0, 48000.0, 0.1), TOBREMA_OK);
    ASSERT_EQ(TOBREMA_initOnOffPulser(&pulser, 45.0, 1.0, -1.0, 100.0, 48000.0, 3.0), TOBREMA_OK);
    ASSERT_EQ(TOBREMA_initFade(&linear, 1.0, 0.0, 1, 1, 0.01, 48000.0), TOBREMA_OK);
    ASSERT_EQ(TOBREMA_initFade(&exponential, 1.0, 0.01, 0, 0, 0.01, 48000.0), TOBREMA_OK);
    const std::vector<double> in = testSignal(4096);
    std::vector<double> out(in.size());
    const int count = static_cast<int>(in.size());

    // One window spans all the calls below, so a nonzero count shows that something allocated but
    // not which call did.
    allocations::startCounting();
    TOBREMA_SineOsc(&osc, out.data(), count);
    TOBREMA_CosineOsc(&osc, out.data(), count);
    TOBREMA_WhiteNoiseOsc(&osc, out.data(), count);
    TOBREMA_PinkNoiseOsc(&osc, out.data(), count);
    TOBREMA_OnOffPulser(&pulser, out.data(), count);
    TOBREMA_doFade(&linear, out.data(), in.data(), count);
    // Works in place on what the linear fade has just written, while the call before it used
    // separate buffers.
    TOBREMA_doFade(&exponential, out.data(), out.data(), count);
    TOBREMA_Amp(0.5, out.data(), in.data(), count);
    TOBREMA_Reverse(out.data(), in.data(), count);
    TOBREMA_Detector1HP(out.data(), out.data(), count);
    TOBREMA_Detector2HP(out.data(), in.data(), count);
    const long counted = allocations::stopCounting();
    EXPECT_EQ(counted, 0);
}

} // namespace
