// The oscillator record with its four generators (sine, cosine, white and pink noise) from
// arbitrary settings through a random run of blocks. Contracts: a failed set-up leaves the record
// as it was and a successful one writes every field; a run cut into blocks of any sizes (empty and
// negative calls mixed in) gives the same samples and state as one block; every noise sample takes
// exactly one value of the random source, white noise is that value scaled and pink noise that
// value through the filter as written; sine and cosine stay within their amplitude wherever their
// phase is a number; pink noise of a finite level is finite.
#include "fuzz_input.h"

#include "frame/random.h"

#include <tobremak.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using fuzzing::FuzzInput;
using fuzzing::sameValue;
using fuzzing::sameValues;

constexpr int kLargestRun = 4096;
// Work per input, in samples, so no input runs for long.
constexpr long kSampleBudget = 1L << 10;

enum class Generator { sine, cosine, white, pink };

void generate(Generator generator, TOBREMA_Osc *osc, double *out, int count)
{
    switch (generator) {
    case Generator::sine:
        TOBREMA_SineOsc(osc, out, count);
        break;
    case Generator::cosine:
        TOBREMA_CosineOsc(osc, out, count);
        break;
    case Generator::white:
        TOBREMA_WhiteNoiseOsc(osc, out, count);
        break;
    case Generator::pink:
        TOBREMA_PinkNoiseOsc(osc, out, count);
        break;
    }
}

bool isNoise(Generator generator)
{
    return generator == Generator::white || generator == Generator::pink;
}

int expectedStatus(double frequency, double sampleRate)
{
    if (frequency <= 0.0) {
        return TOBREMA_ERR_FREQUENCY;
    }
    if (sampleRate <= 0.0) {
        return TOBREMA_ERR_SAMPLE_RATE;
    }
    return TOBREMA_OK;
}

// The state of the random source after `steps` more draws from `state`.
std::uint32_t advanced(std::uint32_t state, int steps)
{
    tobremak::RandomStream stream(state);
    for (int i = 0; i < steps; ++i) {
        stream.next();
    }
    return stream.state();
}

std::uint32_t sourceState()
{
    return tobremak::takeRandom(0).state();
}

// An empty or negative call writes nothing, draws nothing and changes nothing in the record.
void checkEmptyCall(FuzzInput &input, TOBREMA_Osc &osc, Generator generator)
{
    const int count = input.flag() ? 0 : -input.intIn(1, 1 << 30);
    double marker = fuzzing::kUntouched;
    const std::vector<unsigned char> before = fuzzing::bytesOf(osc);
    const std::uint32_t state = sourceState();
    generate(generator, &osc, input.flag() ? nullptr : &marker, count);
    FUZZ_CHECK(marker == fuzzing::kUntouched);
    FUZZ_CHECK(fuzzing::unchanged(osc, before));
    FUZZ_CHECK(sourceState() == state);
}

// Returns the work done, in samples.
int checkRun(FuzzInput &input, TOBREMA_Osc &osc, TOBREMA_Osc &twin, Generator generator)
{
    const int total = input.sizeIn(1, kLargestRun);
    const std::vector<int> sizes = fuzzing::splitBlock(input, total);
    const std::uint32_t seed = input.bits32();
    const TOBREMA_Osc before = osc;

    std::vector<double> pieces(static_cast<std::size_t>(total));
    tobremak::seedRandom(seed);
    int done = 0;
    for (int size : sizes) {
        generate(generator, &osc, pieces.data() + done, size);
        done += size > 0 ? size : 0;
    }
    FUZZ_CHECK(sourceState() == (isNoise(generator) ? advanced(seed, total) : seed));

    std::vector<double> whole(static_cast<std::size_t>(total));
    tobremak::seedRandom(seed);
    generate(generator, &twin, whole.data(), total);
    FUZZ_CHECK(sameValues(pieces, whole));
    FUZZ_CHECK(fuzzing::sameCanonicalBits(pieces, whole));
    FUZZ_CHECK(fuzzing::unchanged(osc, fuzzing::bytesOf(twin)));

    // Each generator moves only its own part of the record: the clock or the pink state.
    TOBREMA_Osc moved = before;
    if (generator == Generator::sine || generator == Generator::cosine) {
        moved.elapsed = osc.elapsed;
    } else if (generator == Generator::pink) {
        for (int i = 0; i < 7; ++i) {
            moved.pinkState[i] = osc.pinkState[i];
        }
    }
    FUZZ_CHECK(fuzzing::unchanged(osc, fuzzing::bytesOf(moved)));

    const double amplitude = osc.amplitude;
    if (generator == Generator::white) {
        tobremak::RandomStream stream(seed);
        const double scale = (amplitude + amplitude) / 32767.0;
        for (double sample : pieces) {
            FUZZ_CHECK(sameValue(sample, static_cast<double>(stream.next()) * scale - amplitude));
        }
    } else if (generator == Generator::pink) {
        // The filter sample by sample, as written, from the state the run started with.
        tobremak::RandomStream stream(seed);
        const double scale = amplitude / 65534.0;
        double b[7];
        std::memcpy(b, before.pinkState, sizeof b);
        for (double sample : pieces) {
            const double w = static_cast<double>(stream.next()) * scale - amplitude * 0.25;
            b[0] = 0.99886 * b[0] + w * 0.0555179;
            b[1] = 0.99332 * b[1] + w * 0.0750759;
            b[2] = 0.969 * b[2] + w * 0.153852;
            b[3] = 0.8665 * b[3] + w * 0.3104856;
            b[4] = 0.55 * b[4] + w * 0.5329522;
            b[5] = -0.7616 * b[5] - w * 0.016898;
            FUZZ_CHECK(
                sameValue(sample, b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362));
            b[6] = w * 0.115926;
        }
        FUZZ_CHECK(sameValues(b, osc.pinkState, 7));
        if (std::fabs(amplitude) <= 1.0e300 && fuzzing::allFinite(before.pinkState, 7)) {
            // Six stable first-order sections and two direct taps: a bounded gain.
            FUZZ_CHECK(fuzzing::allFinite(pieces.data(), total));
            FUZZ_CHECK(fuzzing::allFinite(osc.pinkState, 7));
        }
    } else {
        // Where every phase of the run is a number, |wave + offset| * |amplitude| bounds the
        // samples; the clock only grows, so the last phase decides.
        const double lastPhase = osc.omega * osc.elapsed + osc.phaseRad;
        const double bound = (1.0 + std::fabs(osc.offset)) * std::fabs(amplitude);
        if (std::isfinite(lastPhase) && std::isfinite(osc.omega) && osc.samplePeriod >= 0.0 &&
            std::isfinite(bound)) {
            for (double sample : pieces) {
                FUZZ_CHECK(std::fabs(sample) <= bound * (1.0 + 1.0e-15));
            }
        }
    }
    // Each call costs about what 64 samples cost: the random source's jump and the lanes' start.
    return total + 64 * static_cast<int>(sizes.size());
}

} // namespace

// One run of an input, at the level forced for it.
static void runInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const bool nullRecord = input.byte() % 32 == 0;
    const double sampleRate = input.sampleRate();
    const double phase = input.flag() ? input.near(360.0) : input.anyDouble();
    const double amplitude = input.flag() ? 1.0 : input.anyDouble();
    const double frequency = input.near(sampleRate);
    const double offset = input.flag() ? 0.0 : input.anyDouble();

    TOBREMA_Osc osc;
    TOBREMA_Osc twin;
    fuzzing::fillRecord(osc, input.byte());
    fuzzing::fillRecord(twin, static_cast<unsigned char>(~input.byte()));
    const std::vector<unsigned char> before = fuzzing::bytesOf(osc);

    const int status = TOBREMA_initOsc(nullRecord ? nullptr : &osc, phase, amplitude, frequency,
                                       sampleRate, offset);
    FUZZ_CHECK(status ==
               (nullRecord ? TOBREMA_ERR_NULL_RECORD : expectedStatus(frequency, sampleRate)));
    if (status != TOBREMA_OK) {
        FUZZ_CHECK(fuzzing::unchanged(osc, before));
        return;
    }
    FUZZ_CHECK(TOBREMA_initOsc(&twin, phase, amplitude, frequency, sampleRate, offset) ==
               TOBREMA_OK);
    // Every field is written: records that held different bytes are now the same.
    FUZZ_CHECK(fuzzing::unchanged(osc, fuzzing::bytesOf(twin)));
    FUZZ_CHECK(osc.elapsed == 0.0);
    for (double b : osc.pinkState) {
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(b) == 0u);
    }

    long budget = kSampleBudget;
    while (!input.exhausted() && budget > 0) {
        const std::uint8_t operation = input.byte();
        const auto generator = static_cast<Generator>(operation % 4);
        if ((operation >> 2) % 8 == 0) {
            checkEmptyCall(input, osc, generator);
            checkEmptyCall(input, twin, generator);
        } else {
            budget -= checkRun(input, osc, twin, generator);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::forEachLevel([&] { runInput(data, size); });
    return 0;
}
