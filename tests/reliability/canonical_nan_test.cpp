// Every NaN that a routine's arithmetic produces comes out as the one canonical quiet NaN, so that
// the output bytes do not depend on how the signal is cut into blocks or on the instruction-set
// level: signals with infinities and NaNs of both signs and many payloads at random places, run
// whole at the scalar level and again at every level in random blocks (some in place), compared bit
// for bit.
#include <tobremak.h>

#include "support/records.h"
#include "support/same_bits.h"
#include "support/simd_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using support::bitsOf;
using support::expectSameBits;

constexpr std::uint64_t kCanonicalNaN = 0x7ff8000000000000u;

// A NaN of either sign, quiet or signalling, with a random payload.
double anyNaN(std::mt19937_64 &rng)
{
    constexpr std::uint64_t kExponent = 0x7FF0000000000000u;
    constexpr std::uint64_t kPayload = 0x000FFFFFFFFFFFFFu;
    const std::uint64_t payload = (rng() & kPayload) | 1u;
    return std::bit_cast<double>((rng() & (std::uint64_t{1} << 63)) | kExponent | payload);
}

// Values in -1 .. 1 with, at about one place in `every`, an infinity of either sign or a NaN.
std::vector<double> nonFiniteSignal(std::size_t count, int every, std::mt19937_64 &rng)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> signal(count);
    for (double &s : signal) {
        const std::uint64_t c = rng() % static_cast<std::uint64_t>(2 * every);
        s = c == 0 ? inf : c == 1 ? -inf : c == 2 ? anyNaN(rng) : value(rng);
    }
    return signal;
}

// How many outputs are NaNs other than the canonical one.
std::size_t otherNaNs(const std::vector<double> &out)
{
    return static_cast<std::size_t>(std::count_if(out.begin(), out.end(), [](double x) {
        return std::isnan(x) && bitsOf(x) != kCanonicalNaN;
    }));
}

// Random block sizes that add up to total: mostly short, some empty, now and then one sample.
std::vector<int> randomSplit(int total, std::mt19937_64 &rng)
{
    std::vector<int> blocks;
    for (int done = 0; done < total;) {
        const int c = static_cast<int>(rng() % 8);
        int count = c == 0 ? 0 : c < 3 ? 1 : 1 + static_cast<int>(rng() % 70);
        count = std::min(count, total - done);
        blocks.push_back(count);
        done += count;
    }
    return blocks;
}

// A block processor set up afresh for each run: process(out, in, count), called block by block.
using Process = std::function<void(double *, const double *, int)>;
using MakeProcess = std::function<Process()>;

// Runs the signal whole at the scalar level, then at every level in one-sample blocks and in random
// splits (every other split in place), and checks that every run has the same bits and no NaN but
// the canonical one.
void checkSplitsAndLevels(const MakeProcess &make, const std::vector<double> &signal,
                          std::mt19937_64 &rng)
{
    const int total = static_cast<int>(signal.size());
    std::vector<double> expected(signal.size());
    {
        const levels::Forced forced(tobremak::SimdLevel::scalar);
        make()(expected.data(), signal.data(), total);
    }
    EXPECT_EQ(otherNaNs(expected), 0u) << "NaNs other than the canonical one, in one block";
    for (tobremak::SimdLevel level : levels::runnable()) {
        const levels::Forced forced(level);
        SCOPED_TRACE(tobremak::simdLevelName(level));
        {
            std::vector<double> out(signal.size());
            make()(out.data(), signal.data(), total);
            expectSameBits(out, expected, "one block");
        }
        {
            std::vector<double> out(signal.size());
            const Process process = make();
            for (int i = 0; i < total; ++i) {
                process(out.data() + i, signal.data() + i, 1);
            }
            expectSameBits(out, expected, "blocks of one sample");
        }
        for (int trial = 0; trial < 4; ++trial) {
            const bool inPlace = trial % 2 == 1;
            std::vector<double> out = inPlace ? signal : std::vector<double>(signal.size());
            const Process process = make();
            int done = 0;
            for (int count : randomSplit(total, rng)) {
                const double *source = inPlace ? out.data() + done : signal.data() + done;
                process(out.data() + done, source, count);
                done += count;
            }
            expectSameBits(out, expected, inPlace ? "random blocks in place" : "random blocks");
        }
    }
}

struct FilterCase {
    const char *name;
    int kind;
    int length;
    double freq1;
    double freq2;
};

const FilterCase kFilterCases[] = {
    {"lowpass 7", TOBREMA_LOWPASS, 7, 3000.0, 0.0},
    {"lowpass 80", TOBREMA_LOWPASS, 80, 3000.0, 0.0},
    {"highpass 31", TOBREMA_HIGHPASS, 31, 3000.0, 0.0},
    {"bandpass 101", TOBREMA_BANDPASS, 101, 2000.0, 6000.0},
    {"bandstop 2", TOBREMA_BANDSTOP, 2, 2000.0, 6000.0},
};

TEST(CanonicalNaN, LinearFiltersGiveTheSameBitsForEverySplitAndLevel)
{
    std::mt19937_64 rng(28);
    for (const FilterCase &c : kFilterCases) {
        SCOPED_TRACE(c.name);
        for (int every : {5, 40, 400}) {
            const std::vector<double> signal = nonFiniteSignal(1200, every, rng);
            // The record lives as long as the processor that filters through it.
            const MakeProcess make = [&c]() -> Process {
                auto fir = std::make_shared<TOBREMA_FIR>();
                EXPECT_EQ(TOBREMA_initFIR(fir.get(), 48000.0, c.length, c.kind, c.freq1, c.freq2,
                                          TOBREMA_WINDOW_SINC, 1.0),
                          0);
                std::shared_ptr<TOBREMA_FIR> owner(fir.get(),
                                                   [fir](TOBREMA_FIR *f) { TOBREMA_doneFIR(f); });
                return [owner](double *out, const double *in, int count) {
                    TOBREMA_doFIR(owner.get(), out, in, count);
                };
            };
            checkSplitsAndLevels(make, signal, rng);
        }
    }
}

TEST(CanonicalNaN, EqualiserGivesTheSameBitsForEverySplitAndLevel)
{
    std::mt19937_64 rng(29);
    for (double gainDB : {9.0, -9.0, 0.0}) {
        for (int length : {5, 64}) {
            SCOPED_TRACE(::testing::Message() << gainDB << " dB, length " << length);
            const std::vector<double> signal = nonFiniteSignal(1000, 30, rng);
            const MakeProcess make = [gainDB, length]() -> Process {
                auto eq = std::make_shared<TOBREMA_EQUCh>();
                EXPECT_EQ(TOBREMA_initEQUCh(eq.get(), 48000.0, length, 1000.0, 4000.0, 20.0), 0);
                TOBREMA_setEQUChK(eq.get(), gainDB);
                std::shared_ptr<TOBREMA_EQUCh> owner(
                    eq.get(), [eq](TOBREMA_EQUCh *e) { TOBREMA_doneEQUCh(e); });
                // The channel's blocks must not overlap, so an in-place run goes through a copy.
                return [owner](double *out, const double *in, int count) {
                    const std::vector<double> copy(in, in + std::max(count, 0));
                    TOBREMA_doEQUCh(owner.get(), out, copy.data(), count);
                };
            };
            if (gainDB == 0.0) {
                // At 0 dB the channel copies its input: the NaNs pass as they came.
                std::vector<double> out(signal.size());
                make()(out.data(), signal.data(), static_cast<int>(signal.size()));
                expectSameBits(out, signal, "0 dB");
                continue;
            }
            checkSplitsAndLevels(make, signal, rng);
        }
    }
}

TEST(CanonicalNaN, AmpAndFadesGiveTheCanonicalNaN)
{
    std::mt19937_64 rng(30);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double gain : {0.5, 0.0, -3.0, inf, -nan}) {
        SCOPED_TRACE(::testing::Message() << "gain " << gain);
        const std::vector<double> signal = nonFiniteSignal(700, 10, rng);
        checkSplitsAndLevels(
            [gain]() -> Process {
                return [gain](double *out, const double *in, int count) {
                    TOBREMA_Amp(gain, out, in, count);
                };
            },
            signal, rng);
    }
    struct FadeCase {
        double upper, lower;
        int fadeOut, linear;
    };
    for (const FadeCase &c : {FadeCase{1.0, 0.0, 1, 1}, FadeCase{1.0, 0.25, 0, 0},
                              FadeCase{1e300, 1.0, 0, 1}, FadeCase{2.0, nan, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "fade " << c.upper << " " << c.lower);
        const std::vector<double> signal = nonFiniteSignal(900, 10, rng);
        checkSplitsAndLevels(
            [c]() -> Process {
                auto fade = std::make_shared<TOBREMA_Fade>();
                EXPECT_EQ(TOBREMA_initFade(fade.get(), c.upper, c.lower, c.fadeOut, c.linear, 0.01,
                                           48000.0),
                          0);
                return [fade](double *out, const double *in, int count) {
                    TOBREMA_doFade(fade.get(), out, in, count);
                };
            },
            signal, rng);
    }
}

TEST(CanonicalNaN, GeneratorsGiveTheCanonicalNaN)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double signalling = std::bit_cast<double>(std::uint64_t{0xfff0000000000abcu});
    struct OscCase {
        double phase, amplitude, offset;
    };
    for (tobremak::SimdLevel level : levels::runnable()) {
        const levels::Forced forced(level);
        SCOPED_TRACE(tobremak::simdLevelName(level));
        for (const OscCase &c :
             {OscCase{0.0, -nan, 0.0}, OscCase{0.0, 1.0, signalling}, OscCase{nan, 1.0, 0.0},
              OscCase{0.0, inf, -1.0}, OscCase{0.0, signalling, -nan}}) {
            SCOPED_TRACE(::testing::Message() << c.phase << " " << c.amplitude << " " << c.offset);
            TOBREMA_Osc osc;
            ASSERT_EQ(TOBREMA_initOsc(&osc, c.phase, c.amplitude, 440.0, 48000.0, c.offset), 0);
            std::vector<double> out(300);
            TOBREMA_SineOsc(&osc, out.data(), 100);
            TOBREMA_CosineOsc(&osc, out.data() + 100, 100);
            TOBREMA_WhiteNoiseOsc(&osc, out.data() + 200, 50);
            TOBREMA_PinkNoiseOsc(&osc, out.data() + 250, 50);
            EXPECT_EQ(otherNaNs(out), 0u) << "of " << out.size();
        }
        for (double level : {-nan, signalling}) {
            for (double ratio : {1.0, 2.0}) {
                TOBREMA_PulserState pulser;
                ASSERT_EQ(
                    TOBREMA_initOnOffPulser(&pulser, 0.0, level, -level, 100.0, 48000.0, ratio), 0);
                std::vector<double> out(500);
                TOBREMA_OnOffPulser(&pulser, out.data(), 500);
                EXPECT_EQ(otherNaNs(out), 0u) << "pulser, ratio " << ratio;
            }
        }
    }
}

// Every analyser output (the bins, the upper half of the frame, the running mean) the same at every
// level, with no NaN but the canonical one, over blocks holding infinities and NaNs, for sizes on
// both sides of the path switch, linear and in dB.
TEST(CanonicalNaN, AnalyserOutputsAreTheSameAtEveryLevel)
{
    std::mt19937_64 rng(31);
    for (int size : {32, 256, 1024, 4096, 32768}) {
        for (double refAmplitude : {-1.0, 1.0}) {
            SCOPED_TRACE(::testing::Message() << "size " << size << ", reference " << refAmplitude);
            std::vector<std::vector<double>> blocks;
            for (int every : {1000000, 3 * size, size / 8}) {
                blocks.push_back(nonFiniteSignal(static_cast<std::size_t>(size), every, rng));
            }
            const auto run = [&](std::vector<double> &frames, std::vector<double> &means) {
                TOBREMA_FHT fht;
                ASSERT_EQ(TOBREMA_initFHT(&fht, size, 48000.0, refAmplitude, 6.0), 0);
                for (const std::vector<double> &block : blocks) {
                    TOBREMA_doFHT(&fht, block.data(), size);
                    frames.insert(frames.end(), fht.frame, fht.frame + size);
                    means.insert(means.end(), fht.accumulator, fht.accumulator + size / 2);
                }
                TOBREMA_doneFHT(&fht);
            };
            std::vector<double> expectedFrames;
            std::vector<double> expectedMeans;
            {
                const levels::Forced forced(tobremak::SimdLevel::scalar);
                run(expectedFrames, expectedMeans);
            }
            EXPECT_EQ(otherNaNs(expectedFrames), 0u) << "in the frames";
            EXPECT_EQ(otherNaNs(expectedMeans), 0u) << "in the means";
            for (tobremak::SimdLevel level : levels::runnable()) {
                const levels::Forced forced(level);
                SCOPED_TRACE(tobremak::simdLevelName(level));
                std::vector<double> frames;
                std::vector<double> means;
                run(frames, means);
                expectSameBits(frames, expectedFrames, "frames");
                expectSameBits(means, expectedMeans, "means");
            }
        }
    }
}

} // namespace
