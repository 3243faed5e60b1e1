// Linear and exponential fades from arbitrary levels, durations and rates through a random run of
// blocks, in place and not. Contracts: a failed set-up leaves the record as it was and a successful
// one writes every field; a run cut into blocks of any sizes gives the same samples and state as
// one block; in place equals out of place; with finite settings and finite input the gain stays
// between the two levels, so the output is finite and no larger than the larger level allows.
#include "fuzz_input.h"

#include <tobremak.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using fuzzing::FuzzInput;

constexpr int kLargestRun = 4096;
constexpr long kSampleBudget = 1L << 16;

// The documented checks in their order; an exponential ramp to or from a zero level, and a ramp of
// either shape whose slope is infinite, or NaN from arguments that are not, are refused as a shape
// too.
int expectedStatus(double upper, double lower, int fadeOut, int linear, double duration,
                   double sampleRate)
{
    if (sampleRate <= 0.0) {
        return TOBREMA_ERR_SAMPLE_RATE;
    }
    if (upper <= lower || duration <= 0.0) {
        return TOBREMA_ERR_SHAPE;
    }
    const double start = fadeOut != 0 ? std::fabs(upper) : std::fabs(lower);
    const double end = fadeOut != 0 ? std::fabs(lower) : std::fabs(upper);
    if (linear == 0 && (start == 0.0 || end == 0.0)) {
        return TOBREMA_ERR_SHAPE;
    }
    const double slope = linear != 0 ? (end - start) / duration : std::log(end / start) / duration;
    // A slope beyond the range of a double would make the gain at position 0 inf * 0; a slope that
    // is not a number is refused unless a level or the duration is NaN.
    const bool nanArgument = std::isnan(upper) || std::isnan(lower) || std::isnan(duration);
    if (std::isinf(slope) || (std::isnan(slope) && !nanArgument)) {
        return TOBREMA_ERR_SHAPE;
    }
    return TOBREMA_OK;
}

void checkRun(FuzzInput &input, TOBREMA_Fade &fade, TOBREMA_Fade &twin)
{
    const int total = input.sizeIn(1, kLargestRun);
    const std::vector<int> sizes = fuzzing::splitBlock(input, total);
    const std::vector<double> in = input.samples(total);
    const bool inPlace = input.flag();
    const TOBREMA_Fade before = fade;

    std::vector<double> pieces = in;
    int done = 0;
    for (int size : sizes) {
        if (size <= 0) {
            double marker = fuzzing::kUntouched;
            const std::vector<unsigned char> still = fuzzing::bytesOf(fade);
            double *out = input.flag() ? nullptr : &marker;
            TOBREMA_doFade(&fade, out, input.flag() ? nullptr : &marker, size);
            FUZZ_CHECK(marker == fuzzing::kUntouched && fuzzing::unchanged(fade, still));
            continue;
        }
        const double *source = inPlace ? pieces.data() + done : in.data() + done;
        TOBREMA_doFade(&fade, pieces.data() + done, source, size);
        done += size;
    }
    std::vector<double> whole(in.size());
    TOBREMA_doFade(&twin, whole.data(), in.data(), total);
    FUZZ_CHECK(fuzzing::sameValues(pieces, whole));
    FUZZ_CHECK(fuzzing::sameCanonicalBits(pieces, whole));
    FUZZ_CHECK(fuzzing::unchanged(fade, fuzzing::bytesOf(twin)));

    TOBREMA_Fade moved = before;
    moved.position = fade.position;
    FUZZ_CHECK(fuzzing::unchanged(fade, fuzzing::bytesOf(moved)));

    const bool finiteSettings = std::isfinite(fade.slope) && std::isfinite(fade.startGain) &&
                                std::isfinite(fade.endGain) && std::isfinite(fade.duration) &&
                                std::isfinite(fade.samplePeriod);
    const double larger = fade.startGain > fade.endGain ? fade.startGain : fade.endGain;
    // Levels so large that the product with a bounded sample leaves the double range are no case
    // for finiteness.
    if (!finiteSettings || larger > 1.0e290) {
        return;
    }
    for (int i = 0; i < total; ++i) {
        const double sample = in[static_cast<std::size_t>(i)];
        if (std::fabs(sample) <= 1.0e6) {
            const double out = pieces[static_cast<std::size_t>(i)];
            FUZZ_CHECK(std::isfinite(out));
            // Rounding of the ramp's gain may overshoot the larger level by a few units in the
            // last place, never more.
            FUZZ_CHECK(std::fabs(out) <= larger * std::fabs(sample) * (1.0 + 1.0e-9) + 1.0e-300);
        }
    }
}

} // namespace

// One run of an input, at the level forced for it.
static void runInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const bool nullRecord = input.byte() % 32 == 0;
    const double upper = input.flag() ? 1.0 : input.anyDouble();
    const double lower = input.flag() ? 0.0 : input.anyDouble();
    const int fadeOut = input.flag() ? input.anyInt() : input.intIn(0, 1);
    const int linear = input.flag() ? input.anyInt() : input.intIn(0, 1);
    const double sampleRate = input.sampleRate();
    const double duration = input.flag() ? input.intIn(0, 64) / 16.0 : input.anyDouble();

    TOBREMA_Fade fade;
    TOBREMA_Fade twin;
    fuzzing::fillRecord(fade, input.byte());
    fuzzing::fillRecord(twin, static_cast<unsigned char>(~input.byte()));
    const std::vector<unsigned char> before = fuzzing::bytesOf(fade);

    const int status = TOBREMA_initFade(nullRecord ? nullptr : &fade, upper, lower, fadeOut, linear,
                                        duration, sampleRate);
    FUZZ_CHECK(status ==
               (nullRecord ? TOBREMA_ERR_NULL_RECORD
                           : expectedStatus(upper, lower, fadeOut, linear, duration, sampleRate)));
    if (status != TOBREMA_OK) {
        FUZZ_CHECK(fuzzing::unchanged(fade, before));
        return;
    }
    FUZZ_CHECK(TOBREMA_initFade(&twin, upper, lower, fadeOut, linear, duration, sampleRate) ==
               TOBREMA_OK);
    FUZZ_CHECK(fuzzing::unchanged(fade, fuzzing::bytesOf(twin)));
    FUZZ_CHECK(fuzzing::sameValue(fade.upperLevel, std::fabs(upper)) &&
               fuzzing::sameValue(fade.lowerLevel, std::fabs(lower)));
    FUZZ_CHECK(fade.fadeOut == (fadeOut != 0 ? 1 : 0) && fade.linear == (linear != 0 ? 1 : 0));
    FUZZ_CHECK(std::bit_cast<std::uint64_t>(fade.position) == 0u);

    long budget = kSampleBudget;
    while (!input.exhausted() && budget > 0) {
        checkRun(input, fade, twin);
        budget -= kLargestRun / 4;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::forEachLevel([&] { runInput(data, size); });
    return 0;
}
