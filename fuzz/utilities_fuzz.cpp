// The block utilities and sample-format helpers on arbitrary blocks and arguments: each block
// operation writes exactly its count samples (none for an empty or negative count, also with null
// blocks), works in place where it may, and gives the defining value of every sample.
#include "fuzz_input.h"

#include <tobremak.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using fuzzing::FuzzInput;
using fuzzing::kUntouched;
using fuzzing::sameValue;

constexpr int kLargestBlock = 4096;

void checkEmptyCalls(FuzzInput &input)
{
    // An empty block is neither read nor written, so a null block is as good as any.
    const int count = input.flag() ? std::numeric_limits<int>::min() : -input.intIn(0, 3);
    double marker[2] = {kUntouched, kUntouched};
    double *out = input.flag() ? nullptr : marker;
    const double *in = input.flag() ? nullptr : marker + 1;
    TOBREMA_Amp(input.anyDouble(), out, in, count);
    TOBREMA_Reverse(out, in, count);
    TOBREMA_Detector1HP(out, in, count);
    TOBREMA_Detector2HP(out, in, count);
    FUZZ_CHECK(marker[0] == kUntouched && marker[1] == kUntouched);
}

void checkBlockOperations(FuzzInput &input)
{
    const int count = input.sizeIn(1, kLargestBlock);
    const std::vector<double> in = input.samples(count);
    const double gain = input.anyDouble();
    // Exactly count doubles, so a write past the end is a sanitizer report.
    std::vector<double> out(in.size());

    TOBREMA_Amp(gain, out.data(), in.data(), count);
    std::vector<double> inPlace = in;
    TOBREMA_Amp(gain, inPlace.data(), inPlace.data(), count);
    for (int i = 0; i < count; ++i) {
        FUZZ_CHECK(sameValue(out[i], gain * in[i]));
        FUZZ_CHECK(sameValue(inPlace[i], out[i]));
    }
    FUZZ_CHECK(fuzzing::sameCanonicalBits(out, inPlace));

    TOBREMA_Reverse(out.data(), in.data(), count);
    std::vector<double> back(in.size());
    TOBREMA_Reverse(back.data(), out.data(), count);
    for (int i = 0; i < count; ++i) {
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(out[i]) ==
                   std::bit_cast<std::uint64_t>(in[count - 1 - i]));
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(back[i]) == std::bit_cast<std::uint64_t>(in[i]));
    }

    TOBREMA_Detector1HP(out.data(), in.data(), count);
    inPlace = in;
    TOBREMA_Detector1HP(inPlace.data(), inPlace.data(), count);
    for (int i = 0; i < count; ++i) {
        const double expected = in[i] < 0.0 ? 0.0 : in[i];
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(out[i]) == std::bit_cast<std::uint64_t>(expected));
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(inPlace[i]) ==
                   std::bit_cast<std::uint64_t>(expected));
    }

    TOBREMA_Detector2HP(out.data(), in.data(), count);
    inPlace = in;
    TOBREMA_Detector2HP(inPlace.data(), inPlace.data(), count);
    constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t expected = std::bit_cast<std::uint64_t>(in[i]) & ~kSignBit;
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(out[i]) == expected);
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(inPlace[i]) == expected);
    }
}

void checkFormatHelpers(FuzzInput &input)
{
    const unsigned value = input.bits32();
    FUZZ_CHECK(TOBREMA_isPwr2(value) == (std::popcount(value) == 1 ? 1 : 0));

    const int bits = input.flag() ? input.anyInt() : input.intIn(-2, 1100);
    const int isSigned = input.anyInt();
    const std::int64_t n = static_cast<std::int64_t>(bits) - (isSigned & 1);
    const double full = TOBREMA_bits2MaxA(bits, isSigned);
    if (n < 0) {
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(full) == std::bit_cast<std::uint64_t>(0.0));
    } else {
        // Doubling is exact until it overflows, so 2^n - 1 rounds like ldexp(1, n) - 1.
        const double expected =
            n > 1100 ? fuzzing::kInf : std::ldexp(1.0, static_cast<int>(n)) - 1.0;
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(full) == std::bit_cast<std::uint64_t>(expected));
    }
}

} // namespace

// One run of an input, at the level forced for it.
static void runInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    while (!input.exhausted()) {
        switch (input.byte() % 3) {
        case 0:
            checkEmptyCalls(input);
            break;
        case 1:
            checkBlockOperations(input);
            break;
        default:
            checkFormatHelpers(input);
            break;
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::forEachLevel([&] { runInput(data, size); });
    return 0;
}
