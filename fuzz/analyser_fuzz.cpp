// The spectrum analyser from arbitrary settings (sizes of every sign and magnitude, NaN and
// infinite rates, reference amplitudes and Kaiser parameters, injected allocation failures) through
// a random run of blocks of every length, restarts of the mean and releases. Contracts: a failed
// set-up leaves every byte of the record as it was; a set-up never depends on what the record held;
// two analysers fed alike agree bit for bit; the spectrum of finite input is finite and matches the
// discrete Fourier transform; release is idempotent.
#include "fuzz_input.h"

#include "seams/allocation_faults.h"

#include <tobremak.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using fuzzing::FuzzInput;
using fuzzing::sameValue;
using fuzzing::sameValues;

// The largest transform fuzzed, 1024 points: past the stages that run chunk by chunk (512 points)
// into the larger ones.
constexpr int kLargestLog2Size = 10;

// Transform work per input, in samples times stages (and the Fourier sums of the small sizes), so
// no input runs for long.
constexpr long kWorkBudget = 1L << 11;

int chooseAnySize(FuzzInput &input, bool rateFails)
{
    switch (input.byte() % 8) {
    case 0: {
        // clang-format off
        static constexpr int kAwkwardSizes[] = {
            std::numeric_limits<int>::min(), -64, -32, 0, 1, 2, 16, 31, 33, 48, 96, 1000,
            (1 << 14) + 1, (1 << 30) + 1, std::numeric_limits<int>::max()};
        // clang-format on
        return kAwkwardSizes[input.byte() % std::size(kAwkwardSizes)];
    }
    case 1:
        if (rateFails) {
            return 1 << 30; // too large to allocate, but the rate check refuses first
        }
        break;
    case 2:
        return input.anyInt();
    default:
        break;
    }
    // Mostly 32 or 64 points (64 is the first size of the vector transform), now and then up to
    // 512, one time in 128 the largest size.
    const std::uint8_t pick = input.byte();
    return 1 << (pick < 224   ? input.intIn(5, 6)
                 : pick < 254 ? input.intIn(5, 9)
                              : kLargestLog2Size);
}

int chooseSize(FuzzInput &input, bool rateFails)
{
    const int size = chooseAnySize(input, rateFails);
    const bool powerOfTwo = size > 0 && (size & (size - 1)) == 0;
    // A power of two too large to allocate is fine only where the rate check refuses first.
    return powerOfTwo && size > (1 << kLargestLog2Size) && !rateFails ? 1 << kLargestLog2Size
                                                                      : size;
}

// The status the checks give, in their order, for a record that is not null.
int expectedStatus(int size, double sampleRate)
{
    if (sampleRate <= 1.0) {
        return TOBREMA_ERR_SAMPLE_RATE;
    }
    if (size < 32 || (static_cast<unsigned>(size) & (static_cast<unsigned>(size) - 1u)) != 0u) {
        return TOBREMA_ERR_FHT_SIZE;
    }
    return TOBREMA_OK;
}

// Settings of a successful set-up that do not depend on the buffers.
void checkSetUp(const TOBREMA_FHT &fht, int size, double sampleRate, double refAmplitude,
                double beta)
{
    FUZZ_CHECK(fht.size == size && fht.bins == size / 2);
    FUZZ_CHECK(fht.log2Size >= 5 && fht.log2Size <= 30 && (1 << fht.log2Size) == size);
    FUZZ_CHECK(fht.frame != nullptr && fht.accumulator != nullptr && fht.window != nullptr);
    FUZZ_CHECK(fht.frame != fht.accumulator && fht.frame != fht.window &&
               fht.accumulator != fht.window);
    FUZZ_CHECK(sameValue(fht.sampleRate, sampleRate) && sameValue(fht.beta, beta));
    FUZZ_CHECK(fht.inDB == (refAmplitude >= 0.0 ? 1 : 0));
    FUZZ_CHECK(fht.inDB == 1 || fht.refLevel == 1.0);
    FUZZ_CHECK(fht.frameCount == 0);
    for (int k = 0; k < fht.bins; ++k) {
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(fht.accumulator[k]) == 0u);
    }
    for (int i = 0; i < size; ++i) {
        // Symmetric over all N points, bit for bit.
        FUZZ_CHECK(sameValue(fht.window[i], fht.window[size - 1 - i]));
        if (std::fabs(beta) <= 1.0e6) {
            // I0 of at most 25 terms stays finite and positive far beyond any useful beta.
            FUZZ_CHECK(std::isfinite(fht.window[i]) && fht.window[i] > 0.0);
        }
    }
}

// Two analysers set up alike hold the same state.
void checkSameState(const TOBREMA_FHT &a, const TOBREMA_FHT &b)
{
    FUZZ_CHECK(a.size == b.size && a.bins == b.bins && a.inDB == b.inDB &&
               a.frameCount == b.frameCount && a.log2Size == b.log2Size);
    FUZZ_CHECK(sameValue(a.binWidth, b.binWidth) && sameValue(a.span, b.span) &&
               sameValue(a.refLevel, b.refLevel));
    FUZZ_CHECK(sameValues(a.window, b.window, a.size));
    FUZZ_CHECK(sameValues(a.accumulator, b.accumulator, a.bins));
}

// |DFT| / N of the windowed frame, bin by bin, from the defining sum in long double.
void checkAgainstFourierSum(const TOBREMA_FHT &fht, const std::vector<double> &windowed)
{
    const int size = fht.size;
    long double scale = 0.0L;
    for (double x : windowed) {
        scale += std::fabs(static_cast<long double>(x));
    }
    // The transform's rounding, its rotation recurrence above all, stays far below the first term.
    // The second is underflow: a magnitude is the root of a sum of squares, and coefficients below
    // about 1e-154 square to subnormals or zero.
    const long double tolerance = 1.0e-10L * scale / size + 1.0e-150L;
    const long double pi = 3.141592653589793238462643383279502884L;
    // e^(-2 pi i m / N) for m = 0 .. N - 1; the term of n and k uses m = n k mod N. Formed once
    // per size (the long double sine and cosine cost more than the sums).
    static std::vector<std::complex<long double>> tables[32];
    std::vector<std::complex<long double>> &turns = tables[fht.log2Size];
    if (turns.size() != static_cast<std::size_t>(size)) {
        turns.resize(static_cast<std::size_t>(size));
        for (int m = 0; m < size; ++m) {
            const long double angle = -2.0L * pi * static_cast<long double>(m) / size;
            turns[static_cast<std::size_t>(m)] = {std::cos(angle), std::sin(angle)};
        }
    }
    for (int k = 0; k < fht.bins; ++k) {
        std::complex<long double> sum = 0.0L;
        for (int n = 0; n < size; ++n) {
            sum += static_cast<long double>(windowed[static_cast<std::size_t>(n)]) *
                   turns[static_cast<std::size_t>((static_cast<long>(n) * k) % size)];
        }
        const long double expected = std::abs(sum) / size;
        FUZZ_CHECK(std::fabs(static_cast<long double>(fht.frame[k]) - expected) <= tolerance);
    }
}

// Runs one block through both analysers and checks the outcome.
void analyseBlock(FuzzInput &input, TOBREMA_FHT &fht, TOBREMA_FHT &twin, bool &meanFinite)
{
    const int size = fht.size;
    const int count = input.blockSize(2 * size);
    const std::vector<double> block = input.samples(count);
    const double *in = block.empty() && input.flag() ? nullptr : block.data();
    const int countBefore = fht.frameCount;

    TOBREMA_doFHT(&fht, in, count);
    TOBREMA_doFHT(&twin, in, count);

    FUZZ_CHECK(fht.frameCount == countBefore + 1);
    FUZZ_CHECK(sameValues(fht.frame, twin.frame, size));
    FUZZ_CHECK(
        std::memcmp(fht.frame, twin.frame, sizeof(double) * static_cast<std::size_t>(size)) == 0);
    FUZZ_CHECK(fuzzing::onlyCanonicalNaNs(fht.frame, size) &&
               fuzzing::onlyCanonicalNaNs(fht.accumulator, fht.bins));
    checkSameState(fht, twin);

    // The samples the frame took, windowed, and whether the maths keeps them finite.
    std::vector<double> windowed(static_cast<std::size_t>(size), 0.0);
    bool bounded = fuzzing::allFinite(fht.window, size);
    for (int n = 0; n < size; ++n) {
        const double x = n < count ? block[static_cast<std::size_t>(n)] : 0.0;
        bounded = bounded && std::fabs(x) <= 1.0e6;
        windowed[static_cast<std::size_t>(n)] = x * fht.window[n];
    }
    if (!bounded) {
        meanFinite = false;
        return;
    }
    if (fht.inDB == 0) {
        for (int k = 0; k < size; ++k) {
            FUZZ_CHECK(std::isfinite(fht.frame[k]));
        }
        for (int k = 0; k < fht.bins; ++k) {
            FUZZ_CHECK(fht.frame[k] >= 0.0);
            FUZZ_CHECK(!meanFinite ||
                       (std::isfinite(fht.accumulator[k]) && fht.accumulator[k] >= 0.0));
        }
        if (size <= 256) {
            checkAgainstFourierSum(fht, windowed);
        }
    } else if (std::isfinite(fht.refLevel) && fht.refLevel > 0.0) {
        // A finite magnitude against a positive finite level: a number, at worst -inf or +inf.
        for (int k = 0; k < fht.bins; ++k) {
            FUZZ_CHECK(!std::isnan(fht.frame[k]));
        }
    }
}

void checkRelease(TOBREMA_FHT &fht)
{
    TOBREMA_FHT expected;
    fuzzing::copyBytes(expected, fht);
    expected.frame = nullptr;
    expected.accumulator = nullptr;
    expected.window = nullptr;
    const std::vector<unsigned char> released = fuzzing::bytesOf(expected);
    TOBREMA_doneFHT(&fht);
    FUZZ_CHECK(fuzzing::unchanged(fht, released));
    // Once released, every further release or restart does nothing.
    TOBREMA_doneFHT(&fht);
    TOBREMA_clearAccFHT(&fht);
    FUZZ_CHECK(fuzzing::unchanged(fht, released));
}

} // namespace

// One run of an input, at the level forced for it.
static void runInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    TOBREMA_doneFHT(nullptr);
    TOBREMA_clearAccFHT(nullptr);

    const bool nullRecord = input.byte() % 32 == 0;
    const double sampleRate = input.sampleRate();
    const int frameSize = chooseSize(input, sampleRate <= 1.0);
    const double refAmplitude = input.flag() ? -1.0 : input.anyDouble();
    const double beta = input.flag() ? input.intIn(0, 40) * 0.5 : input.anyDouble();
    const int failAfter = input.byte() % 4 == 0 ? input.intIn(0, 2) : -1;

    TOBREMA_FHT fht;
    TOBREMA_FHT twin;
    fuzzing::fillRecord(fht, input.byte());
    fuzzing::fillRecord(twin, static_cast<unsigned char>(~input.byte()));
    const std::vector<unsigned char> before = fuzzing::bytesOf(fht);

    tobremak::testing::failAllocationsAfter(failAfter);
    const int status =
        TOBREMA_initFHT(nullRecord ? nullptr : &fht, frameSize, sampleRate, refAmplitude, beta);
    tobremak::testing::failAllocationsAfter(-1);

    const int expected =
        nullRecord ? TOBREMA_ERR_NULL_RECORD : expectedStatus(frameSize, sampleRate);
    FUZZ_CHECK(status == expected ||
               (expected == TOBREMA_OK && failAfter >= 0 && status == TOBREMA_ERR_NO_MEMORY));
    if (status != TOBREMA_OK) {
        FUZZ_CHECK(fuzzing::unchanged(fht, before));
        return;
    }
    checkSetUp(fht, frameSize, sampleRate, refAmplitude, beta);

    FUZZ_CHECK(TOBREMA_initFHT(&twin, frameSize, sampleRate, refAmplitude, beta) == TOBREMA_OK);
    checkSameState(fht, twin);
    if (fht.inDB == 1) {
        // The calibration spectrum is the frame's content after a dB set-up.
        FUZZ_CHECK(sameValues(fht.frame, twin.frame, frameSize));
    }

    long work = kWorkBudget;
    bool meanFinite = true;
    while (!input.exhausted() && work > 0) {
        const std::uint8_t operation = input.byte() % 8;
        if (operation == 0) {
            TOBREMA_clearAccFHT(&fht);
            TOBREMA_clearAccFHT(&twin);
            FUZZ_CHECK(fht.frameCount == 0);
            for (int k = 0; k < fht.bins; ++k) {
                FUZZ_CHECK(std::bit_cast<std::uint64_t>(fht.accumulator[k]) == 0u);
            }
            meanFinite = true;
        } else if (operation == 1) {
            break;
        } else {
            analyseBlock(input, fht, twin, meanFinite);
            work -=
                2L * frameSize * fht.log2Size + (frameSize <= 256 ? frameSize * frameSize / 4 : 0);
        }
    }
    checkRelease(fht);
    checkRelease(twin);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::forEachLevel([&] { runInput(data, size); });
    return 0;
}
