// The FIR filter record from arbitrary settings - every kind, window, length, rate and band edge a
// host could pass, or the automatic low-pass and high-pass designs - through a random run of blocks
// (split, in place, empty and negative counts), swaps of the installed routine, response queries
// and release. Contracts: a failed set-up leaves every byte of the record as it was (also when an
// allocation fails, at any trial of an automatic design); the kernel is symmetric; the output is
// that of the plain direct-form convolution or sort, bit for bit, however the signal is cut into
// blocks and whichever routine with the same ring layout is installed, and with the default routine
// the same bits with every NaN the canonical one (a rank filter's the same bits); finite
// coefficients and bounded input give finite output; the response only reads the record; release
// is idempotent and a released filter is silent.
#include "fuzz_input.h"

#include "reference/plain_fir.h"
#include "seams/allocation_faults.h"

#include <tobremak.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using fuzzing::FuzzInput;
using fuzzing::sameValue;
using fuzzing::sameValues;

constexpr int kLongestFilter = 4096;
constexpr int kLongestRun = 2048;
// Multiply-adds (or comparisons) per input, so no input runs for long.
constexpr long kWorkBudget = 1L << 14;

bool isLinear(int kind)
{
    return kind >= TOBREMA_LOWPASS && kind <= TOBREMA_BANDSTOP;
}
bool isRank(int kind)
{
    return kind >= TOBREMA_MINIMUM && kind <= TOBREMA_MAXIMUM;
}

// The checks of TOBREMA_initFIR in their order, for a record that is not null.
int expectedStatus(double sampleRate, int length, int kind, double freq1, double freq2,
                   int windowType, double windowParam)
{
    if (windowType != 0 && windowType != 1) {
        return TOBREMA_ERR_WINDOW_TYPE;
    }
    if (windowParam <= 0.0) {
        return TOBREMA_ERR_WINDOW_PARAM;
    }
    if (sampleRate <= 1.0) {
        return TOBREMA_ERR_SAMPLE_RATE;
    }
    if (length < 2) {
        return TOBREMA_ERR_LENGTH;
    }
    if (kind < 1 || kind > 7) {
        return TOBREMA_ERR_KIND;
    }
    if (kind <= 2 && (freq1 < 1.0 || freq1 >= 0.5 * sampleRate)) {
        return TOBREMA_ERR_FREQUENCY;
    }
    if ((kind == 3 || kind == 4) &&
        (freq1 < 1.0 || freq2 < 1.0 || freq1 > freq2 || freq2 >= 0.5 * sampleRate)) {
        return TOBREMA_ERR_FREQUENCY;
    }
    return TOBREMA_OK;
}

// The filter as the plain algorithms run it: its own copy of the kernel, ring and position, and the
// number of samples in the ring that are not bounded (NaN, infinite or huge).
struct Reference {
    int kind = 0;
    int length = 0;
    int pos = 0;
    int rankIndex = 0;
    std::vector<double> coeffs;
    std::vector<double> history;
    std::vector<double> scratch;
    int unboundedInRing = 0;
    bool finiteKernel = false;

    explicit Reference(const TOBREMA_FIR &fir)
        : kind(fir.kind), length(fir.length), rankIndex(fir.rankIndex),
          coeffs(fir.coeffs, fir.coeffs + fir.length),
          history(static_cast<std::size_t>(fir.length)),
          scratch(static_cast<std::size_t>(fir.length))
    {
        double sum = 0.0;
        for (double c : coeffs) {
            sum += std::fabs(c);
        }
        finiteKernel = std::isfinite(sum) && sum <= 1.0e290;
    }

    static bool bounded(double x) { return std::fabs(x) <= 1.0e6; }

    // Filters one block and checks the library's output against it, sample by sample.
    void check(const std::vector<double> &in, const std::vector<double> &out)
    {
        const int count = static_cast<int>(in.size());
        for (int i = 0; i < count; ++i) {
            const double x = in[static_cast<std::size_t>(i)];
            unboundedInRing +=
                (bounded(x) ? 0 : 1) - (bounded(history[static_cast<std::size_t>(pos)]) ? 0 : 1);
            double expected = 0.0;
            const double got = out[static_cast<std::size_t>(i)];
            if (isLinear(kind)) {
                pos = reference::plainFIRRoutine(coeffs.data(), history.data(), &expected, &x,
                                                 length, 1, pos);
                FUZZ_CHECK(sameValue(got, expected));
                if (finiteKernel && unboundedInRing == 0) {
                    FUZZ_CHECK(std::isfinite(got));
                }
            } else {
                pos = reference::plainRankFilter(scratch.data(), history.data(), &expected, &x,
                                                 length, 1, pos, rankIndex);
                // With a NaN in the window any output is allowed; otherwise the same value, the
                // sign of a zero aside (the order among equal values is free).
                const bool nanInWindow = std::any_of(history.begin(), history.end(),
                                                     [](double v) { return std::isnan(v); });
                FUZZ_CHECK(nanInWindow || got == expected);
            }
        }
    }
};

// The magnitude of the response by its defining sum.
double plainResponse(const TOBREMA_FIR &fir, double freq)
{
    if (isRank(fir.kind)) {
        return 1.0;
    }
    if (!isLinear(fir.kind)) {
        return 0.0;
    }
    const double omega = (6.28318530717958 * freq) / fir.sampleRate;
    double re = fir.coeffs[0];
    double im = 0.0;
    for (int k = 1; k < fir.length; ++k) {
        const double t = k * omega;
        re = re + fir.coeffs[k] * std::cos(t);
        im = im + (-fir.coeffs[k]) * std::sin(t);
    }
    return std::sqrt(re * re + im * im);
}

// The record and the contents of its buffers, to see that a call only read them.
struct Snapshot {
    std::vector<unsigned char> record;
    std::vector<double> coeffs;
    std::vector<double> history;

    explicit Snapshot(const TOBREMA_FIR &fir) : record(fuzzing::bytesOf(fir))
    {
        if (fir.coeffs != nullptr) {
            coeffs.assign(fir.coeffs, fir.coeffs + fir.length);
            history.assign(fir.history, fir.history + fir.length);
        }
    }

    bool sameAs(const TOBREMA_FIR &fir) const
    {
        if (!fuzzing::unchanged(fir, record)) {
            return false;
        }
        return coeffs.empty() ||
               (std::memcmp(coeffs.data(), fir.coeffs, coeffs.size() * sizeof(double)) == 0 &&
                std::memcmp(history.data(), fir.history, history.size() * sizeof(double)) == 0);
    }
};

void checkResponse(FuzzInput &input, const TOBREMA_FIR &fir)
{
    const double freq = input.near(fir.sampleRate);
    const Snapshot before(fir);
    const double magnitude = TOBREMA_calcAFC(&fir, freq);
    const double dB = TOBREMA_calcAFC_dB(&fir, freq);
    FUZZ_CHECK(before.sameAs(fir));
    FUZZ_CHECK(sameValue(magnitude, plainResponse(fir, freq)));
    FUZZ_CHECK(sameValue(dB, magnitude == 0.0 ? -1000.0 : 20.0 * std::log10(magnitude)));
}

void checkActive(const TOBREMA_FIR &fir, int length, int kind)
{
    FUZZ_CHECK(fir.kind == kind && fir.length == length && fir.pos == 0 && fir.reserved == 0);
    FUZZ_CHECK(fir.coeffs != nullptr && fir.history != nullptr && fir.coeffs != fir.history);
    for (int i = 0; i < length; ++i) {
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(fir.history[i]) == 0u);
        if (isLinear(kind)) {
            // Exactly symmetric about the centre.
            FUZZ_CHECK(sameValue(fir.coeffs[i], fir.coeffs[length - 1 - i]));
        } else {
            FUZZ_CHECK(std::bit_cast<std::uint64_t>(fir.coeffs[i]) == 0u);
        }
    }
    if (isRank(kind)) {
        const int expected[] = {0, length / 2, length - 1};
        FUZZ_CHECK(fir.rankIndex == expected[kind - TOBREMA_MINIMUM]);
    }
}

// Runs one stretch of signal: the record in pieces (possibly in place), its twin in one block, and
// the plain algorithms beside them.
long runBlocks(FuzzInput &input, TOBREMA_FIR &fir, TOBREMA_FIR &twin, Reference &plain, long work,
               bool defaultRoutine)
{
    // Three runs of the filter (pieces, whole, plain); for the rank kinds a sort of the window per
    // sample, costly under the fuzzer's comparison tracing.
    const long perSample = 3L * fir.length * (isRank(fir.kind) ? 64 : 1);
    const long affordable = std::max(1L, std::min<long>(kLongestRun, work / perSample));
    const int total = input.sizeIn(1, static_cast<int>(affordable));
    const std::vector<int> sizes = fuzzing::splitBlock(input, total);
    const std::vector<double> in = input.samples(total);
    const bool inPlace = input.flag();

    std::vector<double> pieces = in;
    int done = 0;
    for (int size : sizes) {
        if (size <= 0) {
            double marker = fuzzing::kUntouched;
            const Snapshot still(fir);
            TOBREMA_doFIR(&fir, input.flag() ? nullptr : &marker, input.flag() ? nullptr : &marker,
                          size);
            FUZZ_CHECK(marker == fuzzing::kUntouched && still.sameAs(fir));
            continue;
        }
        const double *source = inPlace ? pieces.data() + done : in.data() + done;
        TOBREMA_doFIR(&fir, pieces.data() + done, source, size);
        FUZZ_CHECK(fir.pos >= 0 && fir.pos < fir.length);
        done += size;
    }
    std::vector<double> whole(in.size());
    TOBREMA_doFIR(&twin, whole.data(), in.data(), total);
    FUZZ_CHECK(sameValues(pieces, whole));
    if (isRank(fir.kind)) {
        // Input samples passed through: the same bits, whatever the split.
        FUZZ_CHECK(std::memcmp(pieces.data(), whole.data(), sizeof(double) * in.size()) == 0);
    } else if (defaultRoutine) {
        // What a host's routine writes is its own; the default writes one NaN only.
        FUZZ_CHECK(fuzzing::sameCanonicalBits(pieces, whole));
    }
    FUZZ_CHECK(fir.pos == twin.pos);
    plain.check(in, pieces);
    return perSample * total;
}

// Releases the record and checks what release promises.
void checkRelease(FuzzInput &input, TOBREMA_FIR &fir)
{
    TOBREMA_FIR expected;
    fuzzing::copyBytes(expected, fir);
    expected.coeffs = nullptr;
    expected.history = nullptr;
    expected.kind = TOBREMA_RELEASED;
    const std::vector<unsigned char> released = fuzzing::bytesOf(expected);
    TOBREMA_doneFIR(&fir);
    FUZZ_CHECK(fuzzing::unchanged(fir, released));
    TOBREMA_doneFIR(&fir);
    FUZZ_CHECK(fuzzing::unchanged(fir, released));

    // Silence from then on, and no response.
    const int count = input.intIn(1, 64);
    std::vector<double> in = input.samples(count);
    std::vector<double> out(in.size(), fuzzing::kUntouched);
    TOBREMA_doFIR(&fir, out.data(), in.data(), count);
    for (double sample : out) {
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(sample) == 0u);
    }
    FUZZ_CHECK(TOBREMA_calcAFC(&fir, input.anyDouble()) == 0.0);
    FUZZ_CHECK(TOBREMA_calcAFC_dB(&fir, input.anyDouble()) == -1000.0);
    FUZZ_CHECK(fuzzing::unchanged(fir, released));
}

int chooseLength(FuzzInput &input)
{
    switch (input.byte() % 8) {
    case 0: {
        static constexpr int kAwkward[] = {
            std::numeric_limits<int>::min(), -1, 0, 1, 2, 3, kLongestFilter};
        return kAwkward[input.byte() % std::size(kAwkward)];
    }
    case 1:
        return input.sizeIn(2, kLongestFilter);
    default:
        return input.intIn(2, 64);
    }
}

int chooseKind(FuzzInput &input)
{
    return input.byte() % 8 == 0 ? input.anyInt() : input.intIn(1, 7);
}

// Sets up the record (and its twin alike) by one of the three set-ups. Returns false when there is
// nothing further to run.
bool setUp(FuzzInput &input, TOBREMA_FIR &fir, TOBREMA_FIR &twin)
{
    const std::uint8_t mode = input.byte();
    const bool nullRecord = input.byte() % 32 == 0;
    const double sampleRate = input.sampleRate();
    fuzzing::fillRecord(fir, input.byte());
    fuzzing::fillRecord(twin, static_cast<unsigned char>(~input.byte()));
    const std::vector<unsigned char> before = fuzzing::bytesOf(fir);
    TOBREMA_FIR *target = nullRecord ? nullptr : &fir;

    if (mode % 32 >= 30) {
        // The automatic designs, one input in sixteen: failures may be injected at any trial. A
        // search that finds no length designs and measures every odd length up to 999, tens of
        // milliseconds under the sanitizers, and the fuzzer, finding it new, would spend most of
        // its time there (the unit tests run it). So any rate, cut-off and attenuation are passed
        // where the checks refuse them; where they pass, the design is one the search settles
        // within a few dozen trials: a cut-off between 5 % and 20 % of a common rate for a
        // low-pass, 10 % and 40 % for a high-pass, an attenuation up to 20 dB. The search runs no
        // vector kernel, and the filter it finds is one TOBREMA_initFIR makes, which other inputs
        // run at every level: these inputs run at the slowest only.
        if (!fuzzing::atSlowestLevel) {
            return false;
        }
        const bool lowPass = mode % 32 == 30;
        double rate = sampleRate;
        double freq = input.near(rate);
        double attenuation = input.flag() ? input.intIn(-10, 90) : input.anyDouble();
        if (expectedStatus(rate, 7, lowPass ? 1 : 2, freq, 0.0, 1, 1.0) == TOBREMA_OK) {
            rate = 48000.0;
            // A low-pass measures at 2 freq, which must stay below half the rate; a high-pass at
            // freq / 2.
            const double lowest = lowPass ? 0.05 : 0.1;
            const double highest = lowPass ? 0.2 : 0.4;
            freq = rate * (lowest + (highest - lowest) * input.intIn(0, 1000) / 1000.0);
            attenuation = input.intIn(-10, 20);
        }
        const int failAfter = input.byte() % 4 == 0 ? input.intIn(0, 100) : -1;
        tobremak::testing::failAllocationsAfter(failAfter);
        const int status = lowPass ? TOBREMA_initLPFAuto(target, rate, attenuation, freq)
                                   : TOBREMA_initHPFAuto(target, rate, attenuation, freq);
        tobremak::testing::failAllocationsAfter(-1);
        int expected = expectedStatus(rate, 7, lowPass ? 1 : 2, freq, 0.0, 1, 1.0);
        expected = nullRecord ? TOBREMA_ERR_NULL_RECORD : expected;
        if (expected != TOBREMA_OK) {
            FUZZ_CHECK(status == expected && fuzzing::unchanged(fir, before));
            return false;
        }
        if (status == TOBREMA_ERR_NO_MEMORY) {
            FUZZ_CHECK(failAfter >= 0 && fuzzing::unchanged(fir, before));
            return false;
        }
        if (status == TOBREMA_ERR_NO_LENGTH) {
            FUZZ_CHECK(fir.kind == TOBREMA_RELEASED && fir.coeffs == nullptr &&
                       fir.history == nullptr);
            return false;
        }
        FUZZ_CHECK(status == TOBREMA_OK);
        const int kind = lowPass ? TOBREMA_LOWPASS : TOBREMA_HIGHPASS;
        FUZZ_CHECK(fir.length >= 7 && fir.length <= 999 && fir.length % 2 == 1);
        checkActive(fir, fir.length, kind);
        FUZZ_CHECK(sameValue(fir.freq1, freq) && std::bit_cast<std::uint64_t>(fir.freq2) == 0u);
        // The length found meets the attenuation, measured as the search measures it.
        const double measuringPoint = lowPass ? 2.0 * freq : 0.5 * freq;
        FUZZ_CHECK(attenuation <=
                   TOBREMA_calcAFC_dB(&fir, freq) - TOBREMA_calcAFC_dB(&fir, measuringPoint));
        // And the filter is the one TOBREMA_initFIR makes at that length.
        FUZZ_CHECK(TOBREMA_initFIR(&twin, rate, fir.length, kind, freq, 0.0, 1, 1.0) == TOBREMA_OK);
        FUZZ_CHECK(sameValues(fir.coeffs, twin.coeffs, fir.length));
        return true;
    }

    const int length = chooseLength(input);
    const int kind = chooseKind(input);
    const double freq1 = input.near(sampleRate);
    const double freq2 = input.flag() ? freq1 + input.near(sampleRate) : input.near(sampleRate);
    const int windowType = input.byte() % 8 == 0 ? input.anyInt() : input.intIn(0, 1);
    const double windowParam = input.flag() ? input.intIn(1, 40) * 0.125 : input.anyDouble();
    const int failAfter = input.byte() % 4 == 0 ? input.intIn(0, 1) : -1;

    tobremak::testing::failAllocationsAfter(failAfter);
    const int status =
        TOBREMA_initFIR(target, sampleRate, length, kind, freq1, freq2, windowType, windowParam);
    tobremak::testing::failAllocationsAfter(-1);
    const int expected = nullRecord ? TOBREMA_ERR_NULL_RECORD
                                    : expectedStatus(sampleRate, length, kind, freq1, freq2,
                                                     windowType, windowParam);
    FUZZ_CHECK(status == expected ||
               (expected == TOBREMA_OK && failAfter >= 0 && status == TOBREMA_ERR_NO_MEMORY));
    if (status != TOBREMA_OK) {
        FUZZ_CHECK(fuzzing::unchanged(fir, before));
        return false;
    }
    checkActive(fir, length, kind);
    FUZZ_CHECK(sameValue(fir.sampleRate, sampleRate));
    TOBREMA_FIR untouched;
    std::memcpy(&untouched, before.data(), sizeof untouched);
    if (isLinear(kind)) {
        FUZZ_CHECK(sameValue(fir.freq1, freq1));
        FUZZ_CHECK(sameValue(fir.freq2, kind <= 2 ? 0.0 : freq2));
        FUZZ_CHECK(fir.rankIndex == untouched.rankIndex &&
                   fir.rankIndexDesc == untouched.rankIndexDesc);
    } else {
        // Neither frequency is stored for a rank filter.
        FUZZ_CHECK(std::memcmp(&fir.freq1, &untouched.freq1, sizeof(double)) == 0 &&
                   std::memcmp(&fir.freq2, &untouched.freq2, sizeof(double)) == 0);
    }
    FUZZ_CHECK(TOBREMA_initFIR(&twin, sampleRate, length, kind, freq1, freq2, windowType,
                               windowParam) == TOBREMA_OK);
    FUZZ_CHECK(sameValues(fir.coeffs, twin.coeffs, length));
    return true;
}

} // namespace

// One run of an input, at the level forced for it.
static void runInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    TOBREMA_doneFIR(nullptr);
    FUZZ_CHECK(TOBREMA_calcAFC(nullptr, 1.0) == 0.0 && TOBREMA_calcAFC_dB(nullptr, 1.0) == -1000.0);

    TOBREMA_FIR fir;
    TOBREMA_FIR twin;
    if (!setUp(input, fir, twin)) {
        return;
    }
    Reference plain(fir);
    long work = kWorkBudget;
    bool released = false;
    bool defaultRoutine = true;
    while (!input.exhausted() && work > 0 && !released) {
        switch (input.byte() % 8) {
        case 0:
            // A host routine that keeps the ring layout may replace the default between blocks.
            TOBREMA_setFIRRoutine(reference::plainFIRRoutine);
            defaultRoutine = false;
            break;
        case 1:
            TOBREMA_setFIRRoutine(nullptr);
            defaultRoutine = true;
            break;
        case 2:
            checkResponse(input, fir);
            work -= 8L * fir.length;
            break;
        case 3:
            checkRelease(input, fir);
            released = true;
            break;
        default:
            work -= runBlocks(input, fir, twin, plain, work, defaultRoutine);
            break;
        }
    }
    TOBREMA_setFIRRoutine(nullptr);
    if (!released) {
        checkRelease(input, fir);
    }
    TOBREMA_doneFIR(&twin);
    TOBREMA_doneFIR(&twin);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::forEachLevel([&] { runInput(data, size); });
    return 0;
}
