// The equaliser channel from arbitrary settings (lengths as doubles of every kind, NaN and infinite
// rates, edges and ranges, injected allocation failures) through a random run of gain changes,
// blocks of every size and release. Contracts: a failed set-up leaves every byte of the channel as
// it was; the gain is clamped to the range; the output is the mix of the plain filters' outputs,
// bit for bit, however the signal is cut into blocks; finite settings and bounded input give finite
// output; empty blocks change nothing; a released channel copies its input; release is idempotent.
#include "fuzz_input.h"

#include "reference/plain_fir.h"
#include "seams/allocation_faults.h"

#include <tobremak.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace {

using fuzzing::FuzzInput;
using fuzzing::sameValue;
using fuzzing::sameValues;

constexpr int kLongestRun = 2048;
// Multiply-adds per input, so no input runs for long.
constexpr long kWorkBudget = 1L << 15;

// The number of taps a length gives, or 0 where it is no valid int.
int tapsOf(double length)
{
    if (!(length > static_cast<double>(INT_MIN) - 1.0 &&
          length < static_cast<double>(INT_MAX) + 1.0)) {
        return 0;
    }
    return static_cast<int>(length);
}

int expectedStatus(double sampleRate, double length, double freq1, double freq2)
{
    if (sampleRate <= 1.0) {
        return TOBREMA_ERR_SAMPLE_RATE;
    }
    if (tapsOf(length) < 2) {
        return TOBREMA_ERR_LENGTH;
    }
    if (freq1 < 1.0 || freq2 < 1.0 || freq1 > freq2 || freq2 >= 0.5 * sampleRate) {
        return TOBREMA_ERR_FREQUENCY;
    }
    return TOBREMA_OK;
}

// A length as a host might pass it; never one that fits an int and is too long to allocate here.
double chooseLength(FuzzInput &input)
{
    static constexpr double kAwkward[] = {
        fuzzing::kNaN, -fuzzing::kNaN, fuzzing::kInf, -fuzzing::kInf, 1.0e10, -1.0e10,
        2147483648.0,  -2147483649.0,  1.9,           0.999,          -0.0,   1.0,
        2.0,           31.9,           -31.9,         1.0e300};
    switch (input.byte() % 8) {
    case 0:
        return kAwkward[input.byte() % std::size(kAwkward)];
    case 1:
        return input.sizeIn(2, 4096) + input.byte() / 256.0;
    default:
        return input.intIn(2, 96) + input.byte() / 256.0;
    }
}

// One band filter as the plain convolution runs it.
struct PlainFilter {
    std::vector<double> coeffs;
    std::vector<double> history;
    int pos = 0;
    double absoluteSum = 0.0;

    explicit PlainFilter(const TOBREMA_FIR &fir)
        : coeffs(fir.coeffs, fir.coeffs + fir.length), history(static_cast<std::size_t>(fir.length))
    {
        for (double c : coeffs) {
            absoluteSum += std::fabs(c);
        }
    }

    std::vector<double> run(const std::vector<double> &in)
    {
        std::vector<double> out(in.size());
        pos = reference::plainFIRRoutine(coeffs.data(), history.data(), out.data(), in.data(),
                                         static_cast<int>(coeffs.size()),
                                         static_cast<int>(in.size()), pos);
        return out;
    }
};

// The channel as the plain algorithms run it.
struct PlainChannel {
    PlainFilter bandPass;
    PlainFilter bandStop;
    int unboundedInput = 0; // samples beyond 1e6 that are still in the filters' reach
    std::deque<bool> recent;

    explicit PlainChannel(const TOBREMA_EQUCh &eq) : bandPass(eq.bandPass), bandStop(eq.bandStop) {}

    // The expected output of one block at the channel's present gain.
    std::vector<double> run(const TOBREMA_EQUCh &eq, const std::vector<double> &in)
    {
        const std::vector<double> passed = bandPass.run(in);
        const std::vector<double> stopped = bandStop.run(in);
        std::vector<double> out(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (eq.gainDB > 0.0) {
                out[i] = eq.gainFactor * passed[i] + in[i];
            } else if (eq.gainDB < 0.0) {
                out[i] = in[i] / eq.gainFactor + stopped[i];
            } else {
                out[i] = in[i];
            }
        }
        return out;
    }
};

void checkGain(FuzzInput &input, TOBREMA_EQUCh &eq)
{
    const double gainDB = input.flag() ? input.intIn(-60, 60) * 0.5 : input.anyDouble();
    TOBREMA_EQUCh expected;
    fuzzing::copyBytes(expected, eq);
    double g = gainDB;
    g = g < -eq.range ? -eq.range : g;
    g = g > eq.range ? eq.range : g;
    expected.gainDB = g;
    expected.gainFactor = std::pow(10.0, std::fabs(g) / 20.0);
    TOBREMA_setEQUChK(&eq, gainDB);
    FUZZ_CHECK(sameValue(eq.gainDB, expected.gainDB) &&
               sameValue(eq.gainFactor, expected.gainFactor));
    expected.gainDB = eq.gainDB;
    expected.gainFactor = eq.gainFactor;
    FUZZ_CHECK(fuzzing::unchanged(eq, fuzzing::bytesOf(expected)));
    FUZZ_CHECK(std::isnan(eq.gainDB) || std::isnan(eq.range) || std::fabs(eq.gainDB) <= eq.range);
}

long runBlocks(FuzzInput &input, TOBREMA_EQUCh &eq, TOBREMA_EQUCh &twin, PlainChannel *plain,
               long work)
{
    const long perSample = 6L * (eq.sampleRate == 0.0 ? 1 : eq.bandPass.length);
    const long affordable = std::max(1L, std::min<long>(kLongestRun, work / perSample));
    const int total = input.sizeIn(1, static_cast<int>(affordable));
    const std::vector<int> sizes = fuzzing::splitBlock(input, total);
    const std::vector<double> in = input.samples(total);

    std::vector<double> pieces(in.size());
    int done = 0;
    for (int size : sizes) {
        if (size <= 0) {
            double marker = fuzzing::kUntouched;
            const std::vector<unsigned char> still = fuzzing::bytesOf(eq);
            const double *bandPassHistory = eq.bandPass.history;
            std::vector<double> histories;
            if (bandPassHistory != nullptr) {
                histories.assign(eq.bandPass.history, eq.bandPass.history + eq.bandPass.length);
                histories.insert(histories.end(), eq.bandStop.history,
                                 eq.bandStop.history + eq.bandStop.length);
            }
            TOBREMA_doEQUCh(&eq, input.flag() ? nullptr : &marker, input.flag() ? nullptr : &marker,
                            size);
            FUZZ_CHECK(marker == fuzzing::kUntouched && fuzzing::unchanged(eq, still));
            if (bandPassHistory != nullptr) {
                const std::size_t taps = static_cast<std::size_t>(eq.bandPass.length);
                FUZZ_CHECK(
                    std::memcmp(histories.data(), eq.bandPass.history, sizeof(double) * taps) == 0);
                FUZZ_CHECK(std::memcmp(histories.data() + taps, eq.bandStop.history,
                                       sizeof(double) * taps) == 0);
            }
            continue;
        }
        TOBREMA_doEQUCh(&eq, pieces.data() + done, in.data() + done, size);
        done += size;
    }
    std::vector<double> whole(in.size());
    TOBREMA_doEQUCh(&twin, whole.data(), in.data(), total);
    FUZZ_CHECK(sameValues(pieces, whole));
    if (plain != nullptr && (eq.gainDB > 0.0 || eq.gainDB < 0.0)) {
        // A boost or a cut mixes: the same bits, every NaN the canonical one. (At 0 dB the input
        // passes as it is.)
        FUZZ_CHECK(fuzzing::sameCanonicalBits(pieces, whole));
    }

    if (plain == nullptr) {
        // Released: a copy.
        for (int i = 0; i < total; ++i) {
            FUZZ_CHECK(std::bit_cast<std::uint64_t>(pieces[static_cast<std::size_t>(i)]) ==
                       std::bit_cast<std::uint64_t>(in[static_cast<std::size_t>(i)]));
        }
        return perSample * total;
    }
    FUZZ_CHECK(sameValues(pieces, plain->run(eq, in)));

    // Bounded input through finite filters at a finite gain stays finite.
    const double reach =
        eq.gainFactor * (plain->bandPass.absoluteSum + plain->bandStop.absoluteSum);
    const bool finiteReach = std::isfinite(reach) && reach <= 1.0e290;
    const std::size_t length = static_cast<std::size_t>(eq.bandPass.length);
    for (std::size_t i = 0; i < in.size(); ++i) {
        plain->recent.push_back(std::fabs(in[i]) <= 1.0e6);
        plain->unboundedInput += plain->recent.back() ? 0 : 1;
        if (plain->recent.size() > length) {
            plain->unboundedInput -= plain->recent.front() ? 0 : 1;
            plain->recent.pop_front();
        }
        if (finiteReach && plain->unboundedInput == 0) {
            FUZZ_CHECK(std::isfinite(pieces[i]));
        }
    }
    return perSample * total;
}

void checkRelease(TOBREMA_EQUCh &eq)
{
    TOBREMA_EQUCh expected;
    fuzzing::copyBytes(expected, eq);
    for (TOBREMA_FIR *fir : {&expected.bandPass, &expected.bandStop}) {
        fir->coeffs = nullptr;
        fir->history = nullptr;
        fir->kind = TOBREMA_RELEASED;
    }
    expected.sampleRate = 0.0;
    const std::vector<unsigned char> released = fuzzing::bytesOf(expected);
    TOBREMA_doneEQUCh(&eq);
    FUZZ_CHECK(fuzzing::unchanged(eq, released));
    TOBREMA_doneEQUCh(&eq);
    FUZZ_CHECK(fuzzing::unchanged(eq, released));
}

} // namespace

// One run of an input, at the level forced for it.
static void runInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    TOBREMA_doneEQUCh(nullptr);
    TOBREMA_setEQUChK(nullptr, 1.0);
    double marker = fuzzing::kUntouched;
    TOBREMA_doEQUCh(nullptr, &marker, &marker, 1);
    FUZZ_CHECK(marker == fuzzing::kUntouched);

    const bool nullRecord = input.byte() % 32 == 0;
    const double sampleRate = input.sampleRate();
    const double length = chooseLength(input);
    const double freq1 = input.near(sampleRate);
    const double freq2 = input.flag() ? freq1 + input.near(sampleRate) : input.near(sampleRate);
    const double range = input.flag() ? input.intIn(-24, 24) : input.anyDouble();
    const int failAfter = input.byte() % 4 == 0 ? input.intIn(0, 3) : -1;

    TOBREMA_EQUCh eq;
    TOBREMA_EQUCh twin;
    fuzzing::fillRecord(eq, input.byte());
    fuzzing::fillRecord(twin, static_cast<unsigned char>(~input.byte()));
    const std::vector<unsigned char> before = fuzzing::bytesOf(eq);

    tobremak::testing::failAllocationsAfter(failAfter);
    const int status =
        TOBREMA_initEQUCh(nullRecord ? nullptr : &eq, sampleRate, length, freq1, freq2, range);
    tobremak::testing::failAllocationsAfter(-1);
    const int expected =
        nullRecord ? TOBREMA_ERR_NULL_RECORD : expectedStatus(sampleRate, length, freq1, freq2);
    FUZZ_CHECK(status == expected ||
               (expected == TOBREMA_OK && failAfter >= 0 && status == TOBREMA_ERR_NO_MEMORY));
    if (status != TOBREMA_OK) {
        FUZZ_CHECK(fuzzing::unchanged(eq, before));
        return;
    }
    const int taps = tapsOf(length);
    FUZZ_CHECK(sameValue(eq.sampleRate, sampleRate) && sameValue(eq.range, std::fabs(range)));
    FUZZ_CHECK(std::bit_cast<std::uint64_t>(eq.gainDB) == 0u && eq.gainFactor == 1.0);
    FUZZ_CHECK(eq.bandPass.kind == TOBREMA_BANDPASS && eq.bandStop.kind == TOBREMA_BANDSTOP);
    FUZZ_CHECK(eq.bandPass.length == taps && eq.bandStop.length == taps);
    FUZZ_CHECK(eq.bandPass.pos == 0 && eq.bandStop.pos == 0);
    FUZZ_CHECK(TOBREMA_initEQUCh(&twin, sampleRate, length, freq1, freq2, range) == TOBREMA_OK);
    FUZZ_CHECK(sameValues(eq.bandPass.coeffs, twin.bandPass.coeffs, taps));
    FUZZ_CHECK(sameValues(eq.bandStop.coeffs, twin.bandStop.coeffs, taps));

    PlainChannel plain(eq);
    PlainChannel *active = &plain;
    long work = kWorkBudget;
    while (!input.exhausted() && work > 0) {
        switch (input.byte() % 8) {
        case 0:
        case 1: {
            // Gain changes apply to both channels alike.
            FuzzInput copy = input;
            checkGain(input, eq);
            checkGain(copy, twin);
            break;
        }
        case 2:
            if (active != nullptr) {
                checkRelease(eq);
                checkRelease(twin);
                active = nullptr;
            }
            break;
        default:
            work -= runBlocks(input, eq, twin, active, work);
            break;
        }
    }
    checkRelease(eq);
    checkRelease(twin);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::forEachLevel([&] { runInput(data, size); });
    return 0;
}
