// The on/off pulser from arbitrary settings through a random run of blocks. Contracts: a failed
// set-up leaves the record as it was and a successful one writes every field, with the phase
// reduced to one turn and an on-time within the period; a run cut into blocks of any sizes gives
// the same samples and state as one block; every sample is one of the two levels; the clock never
// passes the period.
#include "fuzz_input.h"

#include <tobremak.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using fuzzing::FuzzInput;
using fuzzing::sameValue;

constexpr int kLargestRun = 4096;
constexpr long kSampleBudget = 1L << 16;

int expectedStatus(double frequency, double sampleRate, double ratio)
{
    if (frequency <= 0.0) {
        return TOBREMA_ERR_FREQUENCY;
    }
    if (sampleRate <= 0.0) {
        return TOBREMA_ERR_SAMPLE_RATE;
    }
    if (ratio < 1.0) {
        return TOBREMA_ERR_SHAPE;
    }
    // A ratio above 1 whose on-time comes out 0 would read as always on.
    if (ratio > 1.0 && (1.0 / frequency) / ratio == 0.0) {
        return TOBREMA_ERR_SHAPE;
    }
    return TOBREMA_OK;
}

void checkSetUp(const TOBREMA_PulserState &pulser, double phase)
{
    // One turn, 0 .. 360 (a tiny negative remainder plus 360 may round to 360 itself).
    if (std::isfinite(phase)) {
        FUZZ_CHECK(pulser.phase >= 0.0 && pulser.phase <= 360.0);
    }
    FUZZ_CHECK(pulser.amplitude == 1.0);
    FUZZ_CHECK(std::bit_cast<std::uint64_t>(pulser.offset) == 0u);
    FUZZ_CHECK(!(pulser.onTime < 0.0) && !(pulser.onTime > pulser.period));
    FUZZ_CHECK(sameValue(pulser.cycleTime, pulser.startTime));
}

void checkRun(FuzzInput &input, TOBREMA_PulserState &pulser, TOBREMA_PulserState &twin)
{
    const int total = input.sizeIn(1, kLargestRun);
    const std::vector<int> sizes = fuzzing::splitBlock(input, total);
    const TOBREMA_PulserState before = pulser;

    std::vector<double> pieces(static_cast<std::size_t>(total));
    int done = 0;
    for (int size : sizes) {
        if (size <= 0) {
            double marker = fuzzing::kUntouched;
            const std::vector<unsigned char> still = fuzzing::bytesOf(pulser);
            TOBREMA_OnOffPulser(&pulser, input.flag() ? nullptr : &marker, size);
            FUZZ_CHECK(marker == fuzzing::kUntouched && fuzzing::unchanged(pulser, still));
            continue;
        }
        TOBREMA_OnOffPulser(&pulser, pieces.data() + done, size);
        done += size;
    }
    std::vector<double> whole(static_cast<std::size_t>(total));
    TOBREMA_OnOffPulser(&twin, whole.data(), total);
    FUZZ_CHECK(fuzzing::sameValues(pieces, whole));
    FUZZ_CHECK(fuzzing::unchanged(pulser, fuzzing::bytesOf(twin)));

    // Only the clock moves, and only when the pulser is not always on.
    TOBREMA_PulserState moved = before;
    moved.cycleTime = pulser.cycleTime;
    FUZZ_CHECK(fuzzing::unchanged(pulser, fuzzing::bytesOf(moved)));
    if (pulser.onTime == 0.0) {
        FUZZ_CHECK(sameValue(pulser.cycleTime, before.cycleTime));
    } else {
        FUZZ_CHECK(!(pulser.cycleTime > pulser.period));
    }

    const double on = pulser.offset + pulser.onLevel;
    const double off = pulser.offset + pulser.offLevel;
    for (double sample : pieces) {
        FUZZ_CHECK(sameValue(sample, on) || (pulser.onTime != 0.0 && sameValue(sample, off)));
    }
}

} // namespace

// One run of an input, at the level forced for it.
static void runInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const bool nullRecord = input.byte() % 32 == 0;
    const double sampleRate = input.sampleRate();
    const double phase = input.flag() ? input.near(720.0) - 360.0 : input.anyDouble();
    const double onLevel = input.flag() ? 1.0 : input.anyDouble();
    const double offLevel = input.flag() ? 0.0 : input.anyDouble();
    const double frequency = input.near(sampleRate);
    const double ratio = input.flag() ? input.intIn(0, 16) * 0.5 : input.anyDouble();

    TOBREMA_PulserState pulser;
    TOBREMA_PulserState twin;
    fuzzing::fillRecord(pulser, input.byte());
    fuzzing::fillRecord(twin, static_cast<unsigned char>(~input.byte()));
    const std::vector<unsigned char> before = fuzzing::bytesOf(pulser);

    const int status = TOBREMA_initOnOffPulser(nullRecord ? nullptr : &pulser, phase, onLevel,
                                               offLevel, frequency, sampleRate, ratio);
    FUZZ_CHECK(status == (nullRecord ? TOBREMA_ERR_NULL_RECORD
                                     : expectedStatus(frequency, sampleRate, ratio)));
    if (status != TOBREMA_OK) {
        FUZZ_CHECK(fuzzing::unchanged(pulser, before));
        return;
    }
    FUZZ_CHECK(TOBREMA_initOnOffPulser(&twin, phase, onLevel, offLevel, frequency, sampleRate,
                                       ratio) == TOBREMA_OK);
    FUZZ_CHECK(fuzzing::unchanged(pulser, fuzzing::bytesOf(twin)));
    checkSetUp(pulser, phase);

    long budget = kSampleBudget;
    while (!input.exhausted() && budget > 0) {
        checkRun(input, pulser, twin);
        budget -= kLargestRun / 4;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::forEachLevel([&] { runInput(data, size); });
    return 0;
}
