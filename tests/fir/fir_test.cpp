/*
 * Takes a TOBREMA_FIR record through its life: TOBREMA_initFIR checks the arguments and fills the
 * record, TOBREMA_doFIR runs blocks through it, and TOBREMA_doneFIR releases its buffers. The
 * history buffer is a ring whose write index is pos, so a signal may be cut into blocks at will.
 * The coeffs buffer holds the taps for the linear kinds and the sorted window for the rank kinds.
 * Expected outputs come from plain reference routines, mostly compared by bits. The allocation
 * fault setting and the installed FIR routine live outside the record, so a test that changes one
 * resets it before its checks.
 */
#include "fir/fir.h"

#include "reference/plain_fir.h"
#include "reference/plain_kernel.h"
#include "seams/allocation_faults.h"

#include <tobremak.h>

#include "support/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using support::bitsOf;
using support::bytesOf;
using support::prefill;
using support::randomSamples;
using RecordBytes = support::RecordBytes<TOBREMA_FIR>;

namespace fault = tobremak::testing;

// Every ordered comparison with NaN is false, so a check that rejects by "too small" or "too
// large" lets it through. The init cases below pin that a NaN argument is accepted.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The arguments of TOBREMA_initFIR after the record, in the same order, so that a table row can be
// written as one braced list.
struct InitArgs {
    double sampleRate;
    int length;
    int kind;
    double freq1;
    double freq2;
    int windowType;
    double windowParam;
};

// Passes the record pointer on as it is, null included, because the null case is tested through
// here too.
int init(TOBREMA_FIR *fir, const InitArgs &a)
{
    return TOBREMA_initFIR(fir, a.sampleRate, a.length, a.kind, a.freq1, a.freq2, a.windowType,
                           a.windowParam);
}

// Pins both the status codes and their precedence: null record 1, window type 5, window parameter
// 6, sample rate 3, length 7, kind 2, frequencies 4. Several rows carry a second fault that is
// checked later, so swapping two checks changes the status. For example, sample rate 1.0 with
// length 1 must give 3, not 7.
TEST(InitFIR, ChecksInOrderAndLeavesFailedRecordsUntouched)
{
    struct Case {
        const char *name;
        InitArgs args;
        int expected;
    };
    // The limits sit between neighbouring rows. At a rate of 1000 a cut-off of 1.0 or 499 passes
    // while 0.5 and 500 fail, so half the rate is itself excluded. A sample rate of exactly 1
    // fails, length 2 is the shortest accepted, and a band may have equal edges but not reversed
    // ones. The rank kinds skip the frequency check altogether.
    const Case cases[] = {
        {"window type 2, all else wrong", {0.5, 0, 9, -1.0, -2.0, 2, -1.0}, 5},
        {"window type -1", {1000.0, 5, 1, 100.0, 0.0, -1, 1.0}, 5},
        {"window parameter 0, sample rate wrong", {0.5, 0, 9, 100.0, 0.0, 0, 0.0}, 6},
        {"window parameter negative", {1000.0, 5, 1, 100.0, 0.0, 1, -1.0}, 6},
        {"sample rate exactly 1, length wrong", {1.0, 1, 1, 100.0, 0.0, 1, 1.0}, 3},
        {"length 1, kind wrong", {1000.0, 1, 0, 100.0, 0.0, 1, 1.0}, 7},
        {"length negative", {1000.0, -5, 1, 100.0, 0.0, 1, 1.0}, 7},
        {"kind 0, frequency wrong", {1000.0, 5, 0, -1.0, 0.0, 1, 1.0}, 2},
        {"kind 8", {1000.0, 5, 8, 100.0, 0.0, 1, 1.0}, 2},
        {"kind -1", {1000.0, 5, -1, 100.0, 0.0, 1, 1.0}, 2},
        {"low-pass cut-off 0.5", {1000.0, 5, 1, 0.5, 0.0, 1, 1.0}, 4},
        {"low-pass cut-off at half the rate", {1000.0, 5, 1, 500.0, 0.0, 1, 1.0}, 4},
        {"high-pass cut-off above half the rate", {1000.0, 5, 2, 600.0, 0.0, 1, 1.0}, 4},
        {"band-pass lower edge 0.5", {1000.0, 5, 3, 0.5, 100.0, 1, 1.0}, 4},
        {"band-pass upper edge 0.9", {1000.0, 5, 3, 1.0, 0.9, 1, 1.0}, 4},
        {"band-pass edges reversed", {1000.0, 5, 3, 200.0, 100.0, 1, 1.0}, 4},
        {"band-stop upper edge at half the rate", {1000.0, 5, 4, 100.0, 500.0, 1, 1.0}, 4},
        {"length 2", {1000.0, 2, 1, 100.0, 0.0, 0, 1.0}, 0},
        {"low-pass cut-off 1.0", {1000.0, 5, 1, 1.0, 0.0, 1, 1.0}, 0},
        {"low-pass cut-off 499", {1000.0, 5, 1, 499.0, 0.0, 1, 1.0}, 0},
        {"band of zero width", {1000.0, 5, 3, 100.0, 100.0, 1, 1.0}, 0},
        {"rank kind, frequencies unchecked", {1000.0, 5, 6, -7.0, -9.0, 1, 1.0}, 0},
        {"NaN sample rate", {kNaN, 5, 1, 100.0, 0.0, 1, 1.0}, 0},
        {"NaN window parameter", {1000.0, 5, 1, 100.0, 0.0, 0, kNaN}, 0},
        {"NaN cut-off", {1000.0, 5, 2, kNaN, 0.0, 1, 1.0}, 0},
        {"NaN upper edge", {1000.0, 5, 4, 100.0, kNaN, 1, 1.0}, 0},
    };
    for (const Case &c : cases) {
        // Null must win over whatever else is wrong in the row, and also over a row that is
        // otherwise valid.
        EXPECT_EQ(init(nullptr, c.args), 1) << c.name;
        TOBREMA_FIR fir;
        // Known bytes before the call let the comparison below notice a single field written ahead
        // of a failing check.
        prefill(fir);
        const RecordBytes before = bytesOf(fir);
        EXPECT_EQ(init(&fir, c.args), c.expected) << c.name;
        // Only a successful init gives the record buffers to release. After a failure its pointers
        // are still whatever prefill put there, so it must not go to TOBREMA_doneFIR.
        if (c.expected == 0) {
            TOBREMA_doneFIR(&fir);
        } else {
            EXPECT_EQ(bytesOf(fir), before) << c.name;
        }
    }
}

// Runs out of memory at each of the two allocations, for a linear and a rank kind. With one
// success the history already exists when the coefficients fail, and the record must still show no
// trace of it, so the pointers may be stored only once both buffers are there.
TEST(InitFIR, AllocationFailureLeavesRecordUntouched)
{
    // The first allocation is the history, the second the coefficients.
    for (int successes : {0, 1}) {
        for (int kind : {TOBREMA_LOWPASS, TOBREMA_MEDIAN}) {
            TOBREMA_FIR fir;
            prefill(fir);
            const RecordBytes before = bytesOf(fir);
            fault::failAllocationsAfter(successes);
            const int status = TOBREMA_initFIR(&fir, 1000.0, 31, kind, 100.0, 0.0, 1, 1.0);
            // Lifts the fault before any check runs, so that it cannot reach allocations made by
            // the checks or by later tests.
            fault::failAllocationsAfter(-1);
            EXPECT_EQ(status, TOBREMA_ERR_NO_MEMORY) << "after " << successes << ", kind " << kind;
            EXPECT_EQ(bytesOf(fir), before) << "after " << successes << ", kind " << kind;
        }
    }
}

// Checks which fields belong to which kind. Linear kinds store frequencies and leave the rank
// indices alone; rank kinds do the reverse. Low-pass and high-pass store 0.0 as the second
// frequency even though 300.0 is passed in.
TEST(InitFIR, FillsTheRecordByKind)
{
    // Marker values that differ from every expected result, so a field still holding one was not
    // written.
    const double untouched = 123.5;
    const int untouchedIndex = 77;
    struct Case {
        int kind;
        int length;
        double freq2;
        double expectedFreq1;
        double expectedFreq2;
        int expectedRankIndex;
        int expectedRankIndexDesc;
    };
    // For length 5 the minimum has index 0 and descending index 4, and the maximum the mirror of
    // that. The median uses length / 2 in both fields: with length 4 both are 2, so the descending
    // index is not length - 1 - rankIndex there.
    const Case cases[] = {
        {TOBREMA_LOWPASS, 9, 300.0, 100.0, 0.0, untouchedIndex, untouchedIndex},
        {TOBREMA_HIGHPASS, 8, 300.0, 100.0, 0.0, untouchedIndex, untouchedIndex},
        {TOBREMA_BANDPASS, 9, 300.0, 100.0, 300.0, untouchedIndex, untouchedIndex},
        {TOBREMA_BANDSTOP, 8, 300.0, 100.0, 300.0, untouchedIndex, untouchedIndex},
        {TOBREMA_MINIMUM, 5, 300.0, untouched, untouched, 0, 4},
        {TOBREMA_MEDIAN, 4, 300.0, untouched, untouched, 2, 2},
        {TOBREMA_MEDIAN, 5, 300.0, untouched, untouched, 2, 2},
        {TOBREMA_MAXIMUM, 5, 300.0, untouched, untouched, 4, 0},
    };
    for (const Case &c : cases) {
        TOBREMA_FIR fir;
        prefill(fir);
        // Set after prefill, which would otherwise overwrite the markers.
        fir.freq1 = untouched;
        fir.freq2 = untouched;
        fir.rankIndex = untouchedIndex;
        fir.rankIndexDesc = untouchedIndex;
        ASSERT_EQ(TOBREMA_initFIR(&fir, 1000.0, c.length, c.kind, 100.0, c.freq2, 0, 1.0), 0);
        EXPECT_EQ(fir.kind, c.kind);
        EXPECT_EQ(fir.length, c.length);
        EXPECT_EQ(fir.pos, 0);
        EXPECT_EQ(fir.sampleRate, 1000.0);
        EXPECT_EQ(fir.reserved, 0);
        EXPECT_EQ(bitsOf(fir.freq1), bitsOf(c.expectedFreq1)) << "kind " << c.kind;
        EXPECT_EQ(bitsOf(fir.freq2), bitsOf(c.expectedFreq2)) << "kind " << c.kind;
        EXPECT_EQ(fir.rankIndex, c.expectedRankIndex) << "kind " << c.kind;
        EXPECT_EQ(fir.rankIndexDesc, c.expectedRankIndexDesc) << "kind " << c.kind;
        // The windowed-sinc taps of the linear kinds; the rank kinds' buffer stays 0.0.
        const std::vector<double> kernel = reference::plainKernel(
            c.length, c.kind, 1000.0, 100.0, c.kind <= TOBREMA_HIGHPASS ? 0.0 : c.freq2, 0, 1.0);
        for (int i = 0; i < c.length; ++i) {
            // Compared by bits because -0.0 == 0.0 would let a negative zero pass.
            EXPECT_EQ(bitsOf(fir.history[i]), bitsOf(0.0)) << "kind " << c.kind;
            EXPECT_EQ(bitsOf(fir.coeffs[i]), bitsOf(kernel[i])) << "kind " << c.kind;
        }
        TOBREMA_doneFIR(&fir);
    }
}

// A single 1.0 followed by zeros makes output i equal to tap i, without rounding, since the other
// products are zeros. The block runs five samples past the filter length, where the impulse has
// left the window and the output must be exactly +0.0.
TEST(DoFIR, UnitImpulseReproducesTheCoefficients)
{
    for (int kind = TOBREMA_LOWPASS; kind <= TOBREMA_BANDSTOP; ++kind) {
        for (int length : {9, 10}) {
            TOBREMA_FIR fir;
            ASSERT_EQ(TOBREMA_initFIR(&fir, 1000.0, length, kind, 100.0, 300.0, 1, 1.0), 0);
            std::vector<double> in(static_cast<std::size_t>(length) + 5, 0.0);
            in[0] = 1.0;
            std::vector<double> out(in.size());
            TOBREMA_doFIR(&fir, out.data(), in.data(), static_cast<int>(in.size()));
            for (std::size_t i = 0; i < out.size(); ++i) {
                const double expected = i < static_cast<std::size_t>(length) ? fir.coeffs[i] : 0.0;
                EXPECT_EQ(bitsOf(out[i]), bitsOf(expected))
                    << "kind " << kind << ", length " << length << ", sample " << i;
            }
            TOBREMA_doneFIR(&fir);
        }
    }
}

// The output of a fresh filter of this kind over the whole signal, from the plain algorithms.
std::vector<double> oracleOutput(const TOBREMA_FIR &fresh, const std::vector<double> &in)
{
    // The record must not have processed anything yet: the run below starts from a ring of zeros
    // at position 0, which is the state init leaves.
    const std::size_t length = static_cast<std::size_t>(fresh.length);
    // A copy, because the rank filter sorts its window in this buffer and the record passed in has
    // to stay unchanged.
    std::vector<double> coeffs(fresh.coeffs, fresh.coeffs + length);
    std::vector<double> history(length, 0.0);
    std::vector<double> out(in.size());
    const int count = static_cast<int>(in.size());
    // Relies on the numbering of the kinds, with the linear ones up to TOBREMA_BANDSTOP and the
    // rank ones above it.
    if (fresh.kind <= TOBREMA_BANDSTOP) {
        reference::plainFIRRoutine(coeffs.data(), history.data(), out.data(), in.data(),
                                   fresh.length, count, 0);
    } else {
        reference::plainRankFilter(coeffs.data(), history.data(), out.data(), in.data(),
                                   fresh.length, count, 0, fresh.rankIndex);
    }
    return out;
}

// The same signal goes through three equal filters as one block, in uneven pieces and in place,
// and each must give the reference output. This shows that the ring and pos carry everything
// needed from block to block. The lengths 2 to 33 put the block sizes on both sides of the filter
// length.
TEST(DoFIR, BlockSplitsAndInPlaceMatchThePlainAlgorithms)
{
    const std::vector<double> in = randomSamples(240, 99);
    const int total = static_cast<int>(in.size());
    for (int kind = TOBREMA_LOWPASS; kind <= TOBREMA_MAXIMUM; ++kind) {
        for (int length : {2, 5, 16, 33}) {
            TOBREMA_FIR oneBlock, split, inPlace;
            ASSERT_EQ(TOBREMA_initFIR(&oneBlock, 1000.0, length, kind, 80.0, 260.0, 0, 1.0), 0);
            ASSERT_EQ(TOBREMA_initFIR(&split, 1000.0, length, kind, 80.0, 260.0, 0, 1.0), 0);
            ASSERT_EQ(TOBREMA_initFIR(&inPlace, 1000.0, length, kind, 80.0, 260.0, 0, 1.0), 0);
            // Has to come before oneBlock processes its block, as oracleOutput expects a fresh
            // record.
            const std::vector<double> expected = oracleOutput(oneBlock, in);

            std::vector<double> whole(in.size());
            TOBREMA_doFIR(&oneBlock, whole.data(), in.data(), total);

            std::vector<double> pieces(in.size());
            // The sizes repeat in cycles of 11 samples. After 21 cycles 231 of the 240 are done,
            // then come 1 and 3, and the last piece of 7 is cut to the 5 that remain.
            const int sizes[] = {1, 3, 7};
            for (int done = 0, n = 0; done < total; ++n) {
                const int count = std::min(sizes[n % 3], total - done);
                TOBREMA_doFIR(&split, pieces.data() + done, in.data() + done, count);
                done += count;
            }

            std::vector<double> block = in;
            // The signal length is a multiple of 8, 30 blocks in all, so no short last block is
            // needed. Each block overwrites its own input, so samples that later windows still
            // need must come from the ring.
            for (int done = 0; done < total; done += 8) {
                TOBREMA_doFIR(&inPlace, block.data() + done, block.data() + done, 8);
            }

            for (std::size_t i = 0; i < in.size(); ++i) {
                ASSERT_EQ(bitsOf(whole[i]), bitsOf(expected[i]))
                    << "one block, kind " << kind << ", length " << length << ", sample " << i;
                ASSERT_EQ(bitsOf(pieces[i]), bitsOf(expected[i]))
                    << "blocks of 1, 3, 7, kind " << kind << ", length " << length << ", sample "
                    << i;
                ASSERT_EQ(bitsOf(block[i]), bitsOf(expected[i]))
                    << "in place, kind " << kind << ", length " << length << ", sample " << i;
            }
            // Equal outputs alone would not show a wrong final position, which would only harm the
            // next block.
            EXPECT_EQ(split.pos, oneBlock.pos);
            EXPECT_EQ(inPlace.pos, oneBlock.pos);
            TOBREMA_doneFIR(&oneBlock);
            TOBREMA_doneFIR(&split);
            TOBREMA_doneFIR(&inPlace);
        }
    }
}

// Small cases that can be followed by hand. The ring starts with zeros, and these count as
// samples: the median of 3 sees {0, 0, 5}, {0, 5, 1}, {5, 1, 3} and {1, 3, 7}, which gives 0, 1,
// 3, 3. With four values the median is the third smallest, so {1, 2, 3, 4} gives 3.
TEST(DoFIR, RankFiltersOfShortSequences)
{
    struct Case {
        const char *name;
        int kind;
        int length;
        std::vector<double> in;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"median of 3", TOBREMA_MEDIAN, 3, {5.0, 1.0, 3.0, 7.0}, {0.0, 1.0, 3.0, 3.0}},
        {"median of 4 takes the upper middle",
         TOBREMA_MEDIAN,
         4,
         {1.0, 2.0, 3.0, 4.0},
         {0.0, 1.0, 2.0, 3.0}},
        {"maximum of 2", TOBREMA_MAXIMUM, 2, {-1.0, -2.0}, {0.0, -1.0}},
        {"minimum of 3",
         TOBREMA_MINIMUM,
         3,
         {5.0, -1.0, 2.0, 4.0, 6.0},
         {0.0, -1.0, -1.0, -1.0, 2.0}},
    };
    for (const Case &c : cases) {
        TOBREMA_FIR fir;
        ASSERT_EQ(TOBREMA_initFIR(&fir, 1000.0, c.length, c.kind, 0.0, 0.0, 1, 1.0), 0);
        // One sample per call, so that the sorted window can be checked after each output and not
        // just at the end of a block.
        for (std::size_t i = 0; i < c.in.size(); ++i) {
            double out = 99.0;
            TOBREMA_doFIR(&fir, &out, &c.in[i], 1);
            EXPECT_EQ(out, c.expected[i]) << c.name << ", sample " << i;
            // The scratch buffer is left holding the window, sorted.
            std::vector<double> window(fir.history, fir.history + c.length);
            std::sort(window.begin(), window.end());
            EXPECT_TRUE(std::equal(window.begin(), window.end(), fir.coeffs)) << c.name;
        }
        TOBREMA_doneFIR(&fir);
    }
}

// A count of zero or below must leave the output, the record and both buffers as they were.
TEST(DoFIR, EmptyBlockChangesNothing)
{
    for (int kind : {TOBREMA_LOWPASS, TOBREMA_MEDIAN}) {
        TOBREMA_FIR fir;
        prefill(fir); // the bytes compared below include padding and fields init leaves alone
        ASSERT_EQ(TOBREMA_initFIR(&fir, 1000.0, 5, kind, 100.0, 0.0, 1, 1.0), 0);
        // Moves the filter off its initial state first, so that a reset to zeros or to position 0
        // would be noticed.
        const std::vector<double> warmUp{0.5, -0.25, 1.0};
        std::vector<double> out(3);
        TOBREMA_doFIR(&fir, out.data(), warmUp.data(), 3);
        const RecordBytes before = bytesOf(fir);
        // The record's bytes cover only the pointers, so the contents of the two buffers are saved
        // separately.
        const std::vector<double> history(fir.history, fir.history + 5);
        const std::vector<double> coeffs(fir.coeffs, fir.coeffs + 5);
        for (int count : {0, -4}) {
            std::vector<double> untouched{7.0, 7.0};
            TOBREMA_doFIR(&fir, untouched.data(), warmUp.data(), count);
            EXPECT_EQ(untouched, (std::vector<double>{7.0, 7.0}));
            EXPECT_EQ(bytesOf(fir), before);
            EXPECT_TRUE(std::equal(history.begin(), history.end(), fir.history));
            EXPECT_TRUE(std::equal(coeffs.begin(), coeffs.end(), fir.coeffs));
        }
        TOBREMA_doneFIR(&fir);
    }
}

// After release the kind is TOBREMA_RELEASED and both pointers are null, while length, position
// and frequencies keep their values. Ten samples through a ring of 7 leave pos at 3. Such a record
// still accepts blocks and answers them with zeros, and releasing it again or passing null is
// allowed.
TEST(DoneFIR, ReleasesAndTheRecordThenWritesSilence)
{
    TOBREMA_FIR fir;
    ASSERT_EQ(TOBREMA_initFIR(&fir, 1000.0, 7, TOBREMA_BANDPASS, 100.0, 200.0, 1, 1.0), 0);
    const std::vector<double> in = randomSamples(10, 3);
    std::vector<double> out(10);
    TOBREMA_doFIR(&fir, out.data(), in.data(), 10);
    TOBREMA_doneFIR(&fir);
    EXPECT_EQ(fir.kind, TOBREMA_RELEASED);
    EXPECT_EQ(fir.coeffs, nullptr);
    EXPECT_EQ(fir.history, nullptr);
    EXPECT_EQ(fir.length, 7);
    EXPECT_EQ(fir.pos, 3);
    EXPECT_EQ(fir.freq2, 200.0);

    // Nonzero filling shows that the zeros are really written and not left over.
    std::fill(out.begin(), out.end(), 7.0);
    TOBREMA_doFIR(&fir, out.data(), in.data(), 10);
    for (double v : out) {
        EXPECT_EQ(bitsOf(v), bitsOf(0.0));
    }
    TOBREMA_doneFIR(&fir);
    EXPECT_EQ(fir.kind, TOBREMA_RELEASED);
    TOBREMA_doneFIR(nullptr);

    // An inactive kind reads neither buffer, whatever the pointers hold.
    TOBREMA_FIR inactive;
    prefill(inactive);
    // The values right below and right above the valid kinds 1 to 7. This record was never
    // initialised and owns no buffers, so it is not released.
    for (int kind : {0, 8}) {
        inactive.kind = kind;
        std::fill(out.begin(), out.end(), 7.0);
        TOBREMA_doFIR(&inactive, out.data(), in.data(), 10);
        EXPECT_EQ(out, std::vector<double>(10, 0.0)) << "kind " << kind;
    }
}

// Unlike a released record, which writes zeros, a null record writes nothing at all.
TEST(DoFIR, NullRecordLeavesOutAlone)
{
    const std::vector<double> in{1.0, 2.0, 3.0};
    std::vector<double> out{7.0, 7.0, 7.0};
    TOBREMA_doFIR(nullptr, out.data(), in.data(), 3);
    EXPECT_EQ(out, (std::vector<double>{7.0, 7.0, 7.0}));
}

} // namespace

namespace {

TEST(DoFIR, RankFiltersOfLongWindowsMatchThePlainSort)
{
    // Short and long windows, values on a coarse grid, so the window holds many equal values and
    // zeros of both signs.
    std::mt19937_64 rng(4711);
    // Nine levels from -1.0 to 1.0 in steps of 0.25, so a window of 1000 samples is bound to hold
    // long runs of equal values.
    std::uniform_int_distribution<int> level(-4, 4);
    std::vector<double> in(1500);
    for (double &s : in) {
        const int l = level(rng);
        s = l == 0 ? (rng() % 2 == 0 ? 0.0 : -0.0) : 0.25 * l;
    }
    // The input of 1500 samples is longer than the longest window, so for each length the zeros of
    // the initial ring drop out and full windows are tested.
    for (int length : {127, 128, 129, 1000}) {
        for (int kind = TOBREMA_MINIMUM; kind <= TOBREMA_MAXIMUM; ++kind) {
            TOBREMA_FIR fir;
            ASSERT_EQ(TOBREMA_initFIR(&fir, 1000.0, length, kind, 0.0, 0.0, 1, 1.0), 0);
            std::vector<double> scratch(static_cast<std::size_t>(length));
            std::vector<double> history(static_cast<std::size_t>(length), 0.0);
            std::vector<double> expected(in.size());
            // The rank comes from the record, so this test compares the selection only; the index
            // itself is checked in the FillsTheRecordByKind test.
            reference::plainRankFilter(scratch.data(), history.data(), expected.data(), in.data(),
                                       length, static_cast<int>(in.size()), 0, fir.rankIndex);
            std::vector<double> out(in.size());
            TOBREMA_doFIR(&fir, out.data(), in.data(), static_cast<int>(in.size()));
            for (std::size_t i = 0; i < in.size(); ++i) {
                // The same value; the sign of a zero depends on the order of equal values.
                ASSERT_EQ(out[i], expected[i])
                    << "kind " << kind << ", length " << length << ", " << i;
            }
            EXPECT_TRUE(std::is_sorted(fir.coeffs, fir.coeffs + length));

            // NaN in the window leaves the output unspecified, but the sort stays in the buffer and
            // the filter recovers once the NaN has left the window.
            std::vector<double> nans(static_cast<std::size_t>(length), kNaN);
            // Every third sample stays an ordinary number, so the sort meets numbers and NaNs
            // mixed. A window of 127 holds 43 numbers and 84 NaNs.
            for (std::size_t i = 0; i < nans.size(); i += 3) {
                nans[i] = 0.5;
            }
            TOBREMA_doFIR(&fir, out.data(), nans.data(), length);
            std::vector<double> ones(static_cast<std::size_t>(length), 1.0);
            TOBREMA_doFIR(&fir, out.data(), ones.data(), length);
            // Only the last output is checked, because it is the first whose window holds nothing
            // but ones. The window before it still reaches back to the last sample of the NaN
            // block.
            EXPECT_EQ(out[static_cast<std::size_t>(length) - 1], 1.0);
            TOBREMA_doneFIR(&fir);
        }
    }
}

} // namespace

namespace {

// The position the lying routine below returns; set by the test before each block.
int returnedPosition = 0;

// Stands in for the convolution: writes count zeros, leaves the ring alone and reports
// returnedPosition instead of a true one.
int lyingRoutine(const double *, double *, double *out, const double *, int, int count, int)
{
    for (int i = 0; i < count; ++i) {
        out[i] = 0.0;
    }
    return returnedPosition;
}

TEST(DoFIR, PositionFromAnInstalledRoutineStaysInTheRing)
{
    // Whatever an installed routine returns, the stored position is that value modulo the length
    // (the floored remainder, so -3 becomes length - 3), and the default routine's next block then
    // runs from there inside the ring: bit for bit the plain convolution from that position.
    constexpr int length = 7;
    // The values cover negatives, whole multiples of the length and both ends of int, where
    // negating or adding the length before reducing would overflow. With length 7, -7, 7 and 35
    // all become 0, 39 becomes 4, INT_MIN becomes 5 and INT_MAX becomes 1.
    for (const int lie : {-3, -1, -length, length, 5 * length, 5 * length + 4, INT_MIN, INT_MIN + 1,
                          INT_MAX, INT_MAX - 1}) {
        TOBREMA_FIR fir;
        ASSERT_EQ(TOBREMA_initFIR(&fir, 1000.0, length, TOBREMA_LOWPASS, 100.0, 0.0, 1, 1.0), 0);
        const std::vector<double> first = randomSamples(12, 5);
        std::vector<double> out(first.size());
        // Fills the ring with signal, since with a ring of zeros a wrong starting position could
        // go unnoticed in the next block.
        TOBREMA_doFIR(&fir, out.data(), first.data(), static_cast<int>(first.size()));

        returnedPosition = lie;
        TOBREMA_setFIRRoutine(lyingRoutine);
        TOBREMA_doFIR(&fir, out.data(), first.data(), 3);
        // Null brings the default routine back. This comes before the assertion, which leaves the
        // test on failure and would otherwise keep the false routine installed for later tests.
        TOBREMA_setFIRRoutine(nullptr);
        // The % operator rounds toward zero, so the length is added and the remainder taken again:
        // -3 % 7 is -3, plus 7 is 4. The wider type keeps the arithmetic clear of int overflow.
        const long long wrapped = ((static_cast<long long>(lie) % length) + length) % length;
        ASSERT_EQ(fir.pos, wrapped) << "returned " << lie;

        // The state is copied before the second block, because that block overwrites the ring and
        // moves pos.
        const std::vector<double> coeffs(fir.coeffs, fir.coeffs + length);
        std::vector<double> history(fir.history, fir.history + length);
        const std::vector<double> second = randomSamples(40, 6);
        std::vector<double> expected(second.size());
        const int expectedPos = reference::plainFIRRoutine(
            coeffs.data(), history.data(), expected.data(), second.data(), length,
            static_cast<int>(second.size()), fir.pos);
        out.assign(second.size(), 0.0);
        TOBREMA_doFIR(&fir, out.data(), second.data(), static_cast<int>(second.size()));
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(bitsOf(out[i]), bitsOf(expected[i])) << "returned " << lie << ", " << i;
        }
        EXPECT_EQ(fir.pos, expectedPos);
        // The rings must match slot by slot, which also shows that the samples were written from
        // the wrapped position onward.
        EXPECT_EQ(0, std::memcmp(history.data(), fir.history, sizeof(double) * length));
        TOBREMA_doneFIR(&fir);
    }
}

} // namespace
