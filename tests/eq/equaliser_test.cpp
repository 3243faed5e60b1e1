/*
 * Tests a one-band equaliser channel built from a band-pass and a band-stop FIR filter of the same
 * length and edges. A boost adds the scaled band-pass output to the input, a cut adds the
 * band-stop output to the attenuated input, and a gain of zero or NaN copies the input. Both
 * filters see each non-empty block whatever the gain, so their ring histories stay in step with
 * the signal and a gain change needs no settling. Expected results come from separately run
 * library filters and from a channel built here on a plain convolution, compared bit for bit
 * except where both sides are NaN. Later tests swap in a global filter routine that records its
 * calls, which must be put back before other tests run.
 */
#include "reference/plain_fir.h"
#include "seams/allocation_faults.h"

#include <tobremak.h>

#include "support/records.h"
#include "support/same_bits.h"
#include "support/simd_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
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
using ChannelBytes = support::RecordBytes<TOBREMA_EQUCh>;

namespace fault = tobremak::testing;

// NaN fails both gain > 0 and gain < 0, so as a gain it ends in the copying branch; as a length it
// must be refused.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using support::expectSameBits;

// The channel used throughout: 1000 Hz, 31 taps, band 100 .. 200 Hz, range 12 dB.
constexpr double kRate = 1000.0;
// The fixed blocks of 40, 45 and 50 samples are longer than this, so each of them wraps the
// filters' rings at least once.
constexpr int kTaps = 31;
constexpr double kLow = 100.0;
constexpr double kHigh = 200.0;

void initChannel(TOBREMA_EQUCh &eq, double gainDB)
{
    ASSERT_EQ(TOBREMA_initEQUCh(&eq, kRate, kTaps, kLow, kHigh, 12.0), 0);
    TOBREMA_setEQUChK(&eq, gainDB);
}

// The band-pass and band-stop filters of the channel, run on their own.
struct ReferenceFilters {
    TOBREMA_FIR bandPass;
    TOBREMA_FIR bandStop;

    // EXPECT is used because a constructor cannot hold an ASSERT, which returns on failure.
    ReferenceFilters()
    {
        EXPECT_EQ(TOBREMA_initFIR(&bandPass, kRate, kTaps, TOBREMA_BANDPASS, kLow, kHigh, 1, 1.0),
                  0);
        EXPECT_EQ(TOBREMA_initFIR(&bandStop, kRate, kTaps, TOBREMA_BANDSTOP, kLow, kHigh, 1, 1.0),
                  0);
    }
    // A test may already have released one of the two filters, so this relies on a second release
    // being harmless. The records hold pointers to their buffers, so an object of this type must
    // not be copied.
    ~ReferenceFilters()
    {
        TOBREMA_doneFIR(&bandPass);
        TOBREMA_doneFIR(&bandStop);
    }

    // What the channel should give for this block at this gain; both filters see the block.
    std::vector<double> mix(const std::vector<double> &in, double gainDB)
    {
        const int count = static_cast<int>(in.size());
        std::vector<double> pass(in.size()), stop(in.size()), out(in.size());
        // Both filters run before the gain is looked at. Skipping the unused one would leave its
        // history and pos behind those of the channel from the next block on.
        TOBREMA_doFIR(&bandPass, pass.data(), in.data(), count);
        TOBREMA_doFIR(&bandStop, stop.data(), in.data(), count);
        // The factor comes from the magnitude, so 6 dB and -6 dB both give 10^0.3, about 1.995.
        // The sign only selects the formula: with in = 1 and pass = 1 a 6 dB boost gives about
        // 2.995, and with in = 1 and stop = 0 a 6 dB cut gives about 0.501.
        const double factor = std::pow(10.0, std::fabs(gainDB) / 20.0);
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (gainDB > 0.0) {
                out[i] = factor * pass[i] + in[i];
            } else if (gainDB < 0.0) {
                // The order of operations matters, because results are compared by bits:
                // multiplying by a reciprocal instead of dividing could round differently.
                out[i] = in[i] / factor + stop[i];
            } else {
                out[i] = in[i];
            }
        }
        return out;
    }
};

TEST(InitEQUCh, ChecksInOrderAndLeavesFailedChannelsUntouched)
{
    struct Case {
        const char *name;
        double sampleRate;
        double length;
        double freq1;
        double freq2;
        int expected;
        int expectedTaps;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Rows with two bad arguments fix the order of the checks: sample rate 1.0 wins over a NaN
    // length, and length 1.9 wins over edges of 0 Hz. Lengths are cut to whole taps, so 31.9 gives
    // 31, while 1.9 is refused and 2.0 is the shortest accepted here. An upper edge of exactly
    // half the rate is refused, but equal edges are accepted.
    const Case cases[] = {
        {"sample rate 1.0 before a NaN length", 1.0, kNaN, 0.0, 0.0, 3, 0},
        {"length 1.9", 1000.0, 1.9, 0.0, 0.0, 7, 0},
        {"length -2.5", 1000.0, -2.5, 100.0, 200.0, 7, 0},
        {"NaN length", 1000.0, kNaN, 100.0, 200.0, 7, 0},
        {"length above the int range", 1000.0, 3e9, 100.0, 200.0, 7, 0},
        {"length below the int range", 1000.0, -3e9, 100.0, 200.0, 7, 0},
        {"infinite length", 1000.0, inf, 100.0, 200.0, 7, 0},
        {"lower edge 0.5", 1000.0, 31.0, 0.5, 200.0, 4, 0},
        {"edges reversed", 1000.0, 31.0, 300.0, 200.0, 4, 0},
        {"upper edge at half the rate", 1000.0, 31.0, 100.0, 500.0, 4, 0},
        {"length 31.9", 1000.0, 31.9, 100.0, 200.0, 0, 31},
        {"length 2.0", 1000.0, 2.0, 100.0, 200.0, 0, 2},
        {"band of zero width", 1000.0, 9.0, 150.0, 150.0, 0, 9},
    };
    for (const Case &c : cases) {
        // Status 1 is expected in each row, including those with other bad arguments, so the null
        // check must come first.
        EXPECT_EQ(TOBREMA_initEQUCh(nullptr, c.sampleRate, c.length, c.freq1, c.freq2, 6.0), 1);
        TOBREMA_EQUCh eq;
        prefill(eq);
        // The snapshot is taken after prefill and before the call, so a failed init that wrote
        // part of the record shows up as a byte difference.
        const ChannelBytes before = bytesOf(eq);
        EXPECT_EQ(TOBREMA_initEQUCh(&eq, c.sampleRate, c.length, c.freq1, c.freq2, 6.0), c.expected)
            << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(eq.bandPass.length, c.expectedTaps) << c.name;
            EXPECT_EQ(eq.bandStop.length, c.expectedTaps) << c.name;
            TOBREMA_doneEQUCh(&eq);
        } else {
            // A failed channel is not passed to TOBREMA_doneEQUCh: the record still holds the
            // prefilled bytes, not buffers that init allocated.
            EXPECT_EQ(bytesOf(eq), before) << c.name;
        }
    }
}

TEST(InitEQUCh, SetsUpTwoSincFiltersAtZeroDecibels)
{
    TOBREMA_EQUCh eq;
    // The negative range is deliberate: it must be stored as its magnitude, 12. The gain starts at
    // 0 dB, and its factor is 10^0 = 1.
    ASSERT_EQ(TOBREMA_initEQUCh(&eq, kRate, kTaps, kLow, kHigh, -12.0), 0);
    EXPECT_EQ(eq.sampleRate, kRate);
    EXPECT_EQ(eq.range, 12.0);
    EXPECT_EQ(eq.gainDB, 0.0);
    EXPECT_EQ(eq.gainFactor, 1.0);
    EXPECT_EQ(eq.bandPass.kind, TOBREMA_BANDPASS);
    EXPECT_EQ(eq.bandStop.kind, TOBREMA_BANDSTOP);
    ReferenceFilters reference;
    for (int i = 0; i < kTaps; ++i) {
        EXPECT_EQ(bitsOf(eq.bandPass.coeffs[i]), bitsOf(reference.bandPass.coeffs[i]));
        EXPECT_EQ(bitsOf(eq.bandStop.coeffs[i]), bitsOf(reference.bandStop.coeffs[i]));
    }
    TOBREMA_doneEQUCh(&eq);
}

TEST(InitEQUCh, FailedAllocationLeavesTheChannelAsItWas)
{
    // History and coefficients of the band-pass, then of the band-stop.
    for (int successes : {0, 1, 2, 3}) {
        TOBREMA_EQUCh eq;
        prefill(eq);
        const ChannelBytes before = bytesOf(eq);
        // With 3 successes the band-pass is complete and the band-stop has its history when the
        // last allocation fails, and even then the caller's record must not have changed. The
        // status is kept in a local so that the fault setting can be switched off before anything
        // is checked.
        fault::failAllocationsAfter(successes);
        const int status = TOBREMA_initEQUCh(&eq, kRate, kTaps, kLow, kHigh, 12.0);
        fault::failAllocationsAfter(-1);
        EXPECT_EQ(status, TOBREMA_ERR_NO_MEMORY) << "after " << successes;
        EXPECT_EQ(bytesOf(eq), before) << "after " << successes;
    }
}

TEST(SetEQUChK, ClampsToTheRangeAndTakesTheFactorFromTheMagnitude)
{
    struct Case {
        double range;
        double gain;
        double expectedGain;
    };
    // The sign of the range is ignored and the limits themselves are allowed. A range of 0 forces
    // every ordinary gain to 0; EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign of that zero
    // is left open. NaN passes through the clamp.
    const Case cases[] = {
        {-12.0, 20.0, 12.0}, {12.0, -20.0, -12.0}, {12.0, 12.0, 12.0}, {12.0, -12.0, -12.0},
        {12.0, 6.0, 6.0},    {12.0, -6.0, -6.0},   {12.0, 0.1, 0.1},   {0.0, 5.0, 0.0},
        {0.0, -5.0, 0.0},    {12.0, kNaN, kNaN},
    };
    for (const Case &c : cases) {
        TOBREMA_EQUCh eq;
        ASSERT_EQ(TOBREMA_initEQUCh(&eq, kRate, kTaps, kLow, kHigh, c.range), 0);
        TOBREMA_setEQUChK(&eq, c.gain);
        // NaN is not equal to itself, so it needs its own check.
        if (std::isnan(c.expectedGain)) {
            EXPECT_TRUE(std::isnan(eq.gainDB));
            EXPECT_TRUE(std::isnan(eq.gainFactor));
        } else {
            EXPECT_EQ(eq.gainDB, c.expectedGain) << "range " << c.range << ", gain " << c.gain;
            // The factor must follow the clamped gain: a request of 20 dB at range 12 gives
            // 10^0.6, about 3.98, not 10.
            EXPECT_EQ(bitsOf(eq.gainFactor),
                      bitsOf(std::pow(10.0, std::fabs(c.expectedGain) / 20.0)))
                << "range " << c.range << ", gain " << c.gain;
        }
        TOBREMA_doneEQUCh(&eq);
    }
    // The call passes by returning: a null channel is ignored.
    TOBREMA_setEQUChK(nullptr, 3.0);
}

TEST(DoEQUCh, MixesMatchIndependentlyRunFilters)
{
    // One channel through a run of gains; the reference filters see every block as the channel's
    // own filters must, whether their output is used or not.
    const double gains[] = {0.0, 6.0, -6.0, 0.1, 0.0, -20.0, 20.0, kNaN, -3.0};
    TOBREMA_EQUCh eq;
    initChannel(eq, 0.0);
    ReferenceFilters reference;
    std::uint64_t seed = 1;
    // The channel and the reference filters live across the whole loop, so each block starts from
    // the history left under the previous gain. A filter skipped at one gain would show in a later
    // block.
    for (double gain : gains) {
        TOBREMA_setEQUChK(&eq, gain);
        const std::vector<double> in = randomSamples(45, seed++);
        std::vector<double> out(in.size());
        TOBREMA_doEQUCh(&eq, out.data(), in.data(), static_cast<int>(in.size()));
        // The reference takes eq.gainDB rather than gain, because the requests of -20 and 20 dB
        // are clamped to -12 and 12.
        expectSameBits(out, reference.mix(in, eq.gainDB), "mix");
        EXPECT_EQ(eq.bandPass.pos, reference.bandPass.pos);
        EXPECT_EQ(eq.bandStop.pos, reference.bandStop.pos);
    }
    TOBREMA_doneEQUCh(&eq);
}

TEST(DoEQUCh, ZeroDecibelsCopiesExactlyWhileBothFiltersAdvance)
{
    TOBREMA_EQUCh eq;
    initChannel(eq, 0.0);
    const std::vector<double> in = randomSamples(40, 11);
    std::vector<double> out(in.size());
    TOBREMA_doEQUCh(&eq, out.data(), in.data(), 40);
    expectSameBits(out, in, "copy at 0 dB");
    // Both rings hold the last kTaps samples, the oldest at pos.
    EXPECT_EQ(eq.bandPass.pos, 40 % kTaps);
    EXPECT_EQ(eq.bandStop.pos, 40 % kTaps);
    // After 40 samples pos is 40 % 31 = 9. Slot 9 holds in[9], the oldest sample kept, and for k =
    // 30 slot (9 + 30) % 31 = 8 holds in[39], the newest. Reading from pos and wrapping therefore
    // gives the input in time order.
    for (int k = 0; k < kTaps; ++k) {
        const double expected = in[static_cast<std::size_t>(40 - kTaps + k)];
        EXPECT_EQ(bitsOf(eq.bandPass.history[(eq.bandPass.pos + k) % kTaps]), bitsOf(expected));
        EXPECT_EQ(bitsOf(eq.bandStop.history[(eq.bandStop.pos + k) % kTaps]), bitsOf(expected));
    }
    TOBREMA_doneEQUCh(&eq);
}

TEST(DoEQUCh, SwitchFromBoostToCutMatchesAChannelThatCutAllAlong)
{
    const std::vector<double> first = randomSamples(50, 21);
    const std::vector<double> second = randomSamples(50, 22);
    TOBREMA_EQUCh switched, cutting;
    initChannel(switched, 9.0);
    initChannel(cutting, -9.0);
    std::vector<double> out(50), expected(50);
    TOBREMA_doEQUCh(&switched, out.data(), first.data(), 50);
    TOBREMA_doEQUCh(&cutting, expected.data(), first.data(), 50);
    // The first 30 outputs of the next block still depend on samples of the first one. They match
    // only if the band-stop filter kept taking in samples while its output was unused during the
    // boost. The first block's outputs differ by design and are overwritten unchecked.
    TOBREMA_setEQUChK(&switched, -9.0);
    TOBREMA_doEQUCh(&switched, out.data(), second.data(), 50);
    TOBREMA_doEQUCh(&cutting, expected.data(), second.data(), 50);
    expectSameBits(out, expected, "second block");
    TOBREMA_doneEQUCh(&switched);
    TOBREMA_doneEQUCh(&cutting);
}

TEST(DoEQUCh, BlockSplitsMatchOneBlock)
{
    const std::vector<double> in = randomSamples(200, 31);
    const int total = static_cast<int>(in.size());
    for (double gain : {6.0, -6.0, 0.0}) {
        TOBREMA_EQUCh whole, split;
        initChannel(whole, gain);
        initChannel(split, gain);
        std::vector<double> expected(in.size()), out(in.size());
        TOBREMA_doEQUCh(&whole, expected.data(), in.data(), total);
        const int sizes[] = {1, 3, 7};
        // n counts calls and cycles through the sizes. Three calls cover 11 samples, so 54 calls
        // cover 198; the next takes 1, and the last is cut from 3 to min(3, 1) = 1. Blocks shorter
        // than the filter make it depend on history carried between calls.
        for (int done = 0, n = 0; done < total; ++n) {
            const int count = std::min(sizes[n % 3], total - done);
            TOBREMA_doEQUCh(&split, out.data() + done, in.data() + done, count);
            done += count;
        }
        expectSameBits(out, expected, "blocks of 1, 3, 7");
        TOBREMA_doneEQUCh(&whole);
        TOBREMA_doneEQUCh(&split);
    }
}

// A channel put together in the test from two filter records run through the plain convolution,
// step by step as the channel is defined: both filters see every block, the one whose output is
// used last.
struct PlainChannel {
    TOBREMA_FIR bandPass;
    TOBREMA_FIR bandStop;

    explicit PlainChannel(int taps)
    {
        EXPECT_EQ(TOBREMA_initFIR(&bandPass, kRate, taps, TOBREMA_BANDPASS, kLow, kHigh, 1, 1.0),
                  0);
        EXPECT_EQ(TOBREMA_initFIR(&bandStop, kRate, taps, TOBREMA_BANDSTOP, kLow, kHigh, 1, 1.0),
                  0);
    }
    ~PlainChannel()
    {
        TOBREMA_doneFIR(&bandPass);
        TOBREMA_doneFIR(&bandStop);
    }

    static void filter(TOBREMA_FIR &fir, double *out, const double *in, int count)
    {
        // The routine returns the new ring position. It must be stored, or the next block would
        // start at the wrong slot of the history.
        fir.pos = reference::plainFIRRoutine(fir.coeffs, fir.history, out, in, fir.length, count,
                                             fir.pos);
    }

    void run(double *out, const double *in, int count, double gainDB, double gainFactor)
    {
        // An empty or negative block must leave both filters unmoved. The guard also keeps a
        // negative count from becoming a huge size in the memcpy below.
        if (count <= 0) {
            return;
        }
        if (gainDB > 0.0) {
            // Both filters write to out, so the second overwrites the first and the one whose
            // output is needed has to run last. in and out must not overlap, since the second
            // filter and the mixing loop still read the original input.
            filter(bandStop, out, in, count);
            filter(bandPass, out, in, count);
            for (int i = 0; i < count; ++i) {
                out[i] = gainFactor * out[i] + in[i];
            }
        } else if (gainDB < 0.0) {
            filter(bandPass, out, in, count);
            filter(bandStop, out, in, count);
            for (int i = 0; i < count; ++i) {
                out[i] = in[i] / gainFactor + out[i];
            }
        } else {
            // Zero and NaN gains come here. The filters run only to advance their histories, and
            // the copy then replaces what they wrote.
            filter(bandPass, out, in, count);
            filter(bandStop, out, in, count);
            std::memcpy(out, in, sizeof(double) * static_cast<std::size_t>(count));
        }
    }
};

void expectSameState(const TOBREMA_FIR &actual, const TOBREMA_FIR &expected, const char *what)
{
    // Histories are compared slot by slot, not from pos, so the rings must be laid out identically
    // as well as hold the same samples. Comparing bits lets a stored NaN sample match itself.
    ASSERT_EQ(actual.pos, expected.pos) << what;
    for (int k = 0; k < expected.length; ++k) {
        ASSERT_EQ(bitsOf(actual.history[k]), bitsOf(expected.history[k]))
            << what << ", ring slot " << k;
    }
}

// Same bits, or both NaN: when two NaNs meet in an addition, which payload survives depends on the
// operand order the compiler picks for the commutative instruction, in the plain form as much as in
// the library.
void expectSameOutput(const std::vector<double> &actual, const std::vector<double> &expected)
{
    // The sizes are checked first because the loop indexes both vectors by the length of one.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_TRUE(bitsOf(actual[i]) == bitsOf(expected[i]) ||
                    (std::isnan(actual[i]) && std::isnan(expected[i])))
            << "sample " << i << ": " << actual[i] << " against " << expected[i];
    }
}

// One channel against the plain channel: gains that switch between boost, cut, 0 dB and NaN from
// block to block; blocks from empty or negative to several filter lengths; now and then a NaN, an
// infinity or a subnormal sample.
void checkAgainstPlainChannel(int taps)
{
    SCOPED_TRACE(::testing::Message() << taps << " taps");
    const double gains[] = {9.0, -9.0, 0.1, -0.1, 0.0, kNaN, 12.0, -12.0, 3.5, -7.25};
    // Seeding by the tap count gives each instruction-set level the same gains, block sizes and
    // samples for a given length.
    std::mt19937_64 rng(static_cast<std::uint64_t>(taps));
    TOBREMA_EQUCh eq;
    ASSERT_EQ(TOBREMA_initEQUCh(&eq, kRate, taps, kLow, kHigh, 12.0), 0);
    PlainChannel plain(taps);
    // For 2 taps the sizes run from -2 to 6, for 101 taps from -2 to 303, so blocks both shorter
    // and longer than the ring occur.
    std::uniform_int_distribution<int> blockSize(-2, 3 * taps);
    std::uniform_int_distribution<std::size_t> gainIndex(0, std::size(gains) - 1);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    // An ASSERT in the comparison helpers returns only from the helper, so the loop has to test
    // for a fatal failure itself to stop at the first bad block.
    for (int block = 0; block < 60 && !::testing::Test::HasFatalFailure(); ++block) {
        TOBREMA_setEQUChK(&eq, gains[gainIndex(rng)]);
        const int count = blockSize(rng);
        const std::size_t n = static_cast<std::size_t>(std::max(count, 0));
        std::vector<double> in(n);
        for (double &s : in) {
            // About one sample in 200 each becomes NaN, negative infinity or a subnormal. A NaN
            // stays in the history for a whole filter length, so it can affect blocks after its
            // own.
            const int c = static_cast<int>(rng() % 200);
            s = c == 0   ? kNaN
                : c == 1 ? -std::numeric_limits<double>::infinity()
                : c == 2 ? std::numeric_limits<double>::denorm_min() * 3.0
                         : value(rng);
        }
        // One sample beyond the block, which must stay untouched.
        std::vector<double> out(n + 1, 7.0), expected(n + 1, 7.0);
        TOBREMA_doEQUCh(&eq, out.data(), in.data(), count);
        // The plain channel takes the clamped gain and the factor from the record, so this
        // comparison covers filtering and mixing; the clamp and the factor have their own test.
        plain.run(expected.data(), in.data(), count, eq.gainDB, eq.gainFactor);
        expectSameOutput(out, expected);
        // The state is compared after empty and negative blocks too, which must not move either
        // ring.
        expectSameState(eq.bandPass, plain.bandPass, "band-pass");
        expectSameState(eq.bandStop, plain.bandStop, "band-stop");
    }
    TOBREMA_doneEQUCh(&eq);
}

TEST(DoEQUCh, MatchesAPlainChannelOverGainChangesAndBlockSplits)
{
    // The used filter's convolution runs at each instruction-set level this machine has.
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        // The object is named so that it lives to the end of the loop body; a temporary would be
        // destroyed before the checks ran.
        const levels::Forced forced(level);
        for (int taps : {2, 31, 64, 101}) {
            checkAgainstPlainChannel(taps);
            // A fatal failure in checkAgainstPlainChannel does not end this test by itself.
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(DoneEQUCh, ReleasedChannelCopiesItsInput)
{
    TOBREMA_EQUCh eq;
    // The gain is a cut on purpose. It survives the release, so an exact copy below shows that the
    // released state, not the gain, decides the output.
    initChannel(eq, -6.0);
    TOBREMA_doneEQUCh(&eq);
    EXPECT_EQ(eq.sampleRate, 0.0);
    EXPECT_EQ(eq.range, 12.0);
    EXPECT_EQ(eq.gainDB, -6.0);
    for (const TOBREMA_FIR *fir : {&eq.bandPass, &eq.bandStop}) {
        EXPECT_EQ(fir->kind, TOBREMA_RELEASED);
        EXPECT_EQ(fir->coeffs, nullptr);
        EXPECT_EQ(fir->history, nullptr);
    }
    const std::vector<double> in = randomSamples(20, 41);
    std::vector<double> out(in.size());
    TOBREMA_doEQUCh(&eq, out.data(), in.data(), 20);
    expectSameBits(out, in, "released");
    // Releasing twice and releasing null must both do nothing.
    TOBREMA_doneEQUCh(&eq);
    TOBREMA_doneEQUCh(nullptr);
    EXPECT_EQ(eq.sampleRate, 0.0);
}

// A band released on its own (TOBREMA_doneFIR on a member of a live channel) gives silence, as a
// released filter does, without touching its freed buffers; the other band runs on.
TEST(DoEQUCh, BandReleasedOnItsOwnGivesSilence)
{
    struct Case {
        double gainDB;
        bool releaseBandPass;
    };
    // With the used band released its term becomes zero: a boost gives back the input, and a cut
    // gives the input divided by about 1.995. With the unused band released the output is the same
    // as for a live channel.
    const Case cases[] = {{6.0, true}, {6.0, false}, {-6.0, true}, {-6.0, false}, {0.0, true}};
    const std::vector<double> in = randomSamples(40, 61);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "gain " << c.gainDB << ", band-pass released " << c.releaseBandPass);
        TOBREMA_EQUCh eq;
        initChannel(eq, c.gainDB);
        ReferenceFilters reference;
        TOBREMA_doneFIR(c.releaseBandPass ? &eq.bandPass : &eq.bandStop);
        // The same band is released in the reference, so mix gets its silence from a released
        // filter on its own. The channel and the reference each release that band once more at the
        // end of the case.
        TOBREMA_doneFIR(c.releaseBandPass ? &reference.bandPass : &reference.bandStop);
        std::vector<double> out(in.size());
        TOBREMA_doEQUCh(&eq, out.data(), in.data(), static_cast<int>(in.size()));
        expectSameBits(out, reference.mix(in, eq.gainDB), "mix");
        TOBREMA_doneEQUCh(&eq);
    }
}

// The routine is a plain function pointer with no argument for user data, so its records have to
// be globals, and each test must start by clearing them.
int countedRoutineCalls = 0;
std::vector<const double *> routineKernels; // the coeffs of each call, in order

int countingRoutine(const double *coeffs, double *, double *, const double *, int, int, int pos)
{
    ++countedRoutineCalls;
    routineKernels.push_back(coeffs);
    // Returning pos unchanged leaves the ring where it was. Nothing is written to the output or
    // the history, so tests using this routine can check calls but not samples.
    return pos;
}

// Installs a routine that counts its calls, and puts the default back afterwards.
class CountedRoutine : public ::testing::Test {
  protected:
    void SetUp() override
    {
        countedRoutineCalls = 0;
        routineKernels.clear();
        // The routine is set for the whole library, not for one channel. If it stayed installed,
        // later tests would get no filter output.
        TOBREMA_setFIRRoutine(countingRoutine);
    }
    void TearDown() override { TOBREMA_setFIRRoutine(nullptr); }
};

TEST_F(CountedRoutine, EmptyBlockOrNullRecordRunsNoFilter)
{
    const std::vector<double> in{1.0, 2.0};
    for (bool released : {false, true}) {
        TOBREMA_EQUCh eq;
        // The bytes compared below include padding and fields init leaves alone.
        std::memset(&eq, 0, sizeof eq);
        initChannel(eq, 6.0);
        if (released) {
            TOBREMA_doneEQUCh(&eq);
        }
        // Taken after the optional release, so that both live and released channels are shown to
        // stay byte for byte the same.
        const ChannelBytes before = bytesOf(eq);
        for (int count : {0, -3}) {
            std::vector<double> out{7.0, 7.0};
            TOBREMA_doEQUCh(&eq, out.data(), in.data(), count);
            EXPECT_EQ(out, (std::vector<double>{7.0, 7.0}));
            EXPECT_EQ(bytesOf(eq), before);
        }
        TOBREMA_doneEQUCh(&eq);
    }
    std::vector<double> out{7.0, 7.0};
    TOBREMA_doEQUCh(nullptr, out.data(), in.data(), 2);
    EXPECT_EQ(out, (std::vector<double>{7.0, 7.0}));
    // One check at the end covers all the calls above: live, released and null.
    EXPECT_EQ(countedRoutineCalls, 0);
}

TEST_F(CountedRoutine, HostRoutineRunsBothFiltersAtEveryGain)
{
    struct Case {
        double gainDB;
        bool bandPassLast;
    };
    // Only a boost runs the band-pass last. Zero and NaN gains use the same order as a cut, though
    // neither output is used.
    const Case cases[] = {{6.0, true}, {-6.0, false}, {0.0, false}, {kNaN, false}};
    const std::vector<double> in = randomSamples(10, 51);
    for (const Case &c : cases) {
        TOBREMA_EQUCh eq;
        initChannel(eq, c.gainDB);
        // Drops the calls recorded for the previous case, so the list holds just the two of this
        // block.
        routineKernels.clear();
        std::vector<double> out(in.size());
        TOBREMA_doEQUCh(&eq, out.data(), in.data(), static_cast<int>(in.size()));
        // The comparison is by coefficient address, which identifies the filter. It has to come
        // before the release, which sets those pointers to null.
        const std::vector<const double *> expected =
            c.bandPassLast ? std::vector<const double *>{eq.bandStop.coeffs, eq.bandPass.coeffs}
                           : std::vector<const double *>{eq.bandPass.coeffs, eq.bandStop.coeffs};
        EXPECT_EQ(routineKernels, expected) << "gain " << c.gainDB;
        TOBREMA_doneEQUCh(&eq);
    }
}

} // namespace
