// Shared pieces of the fuzz targets: a decoder that turns arbitrary bytes into the parameters a
// host might pass (typical values, the awkward ones - NaN, infinities, signed zeros, huge and tiny
// values - and raw bit patterns), sizes that are mostly small and now and then large, block sizes
// that include 0 and negative counts, the run of every input at every instruction-set level, and
// the checks and comparisons the targets assert with.
#pragma once

#include "frame/simd_level.h"
#include "seams/simd_override.h"
#include "support/simd_levels.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

// A broken contract aborts, which the fuzzer reports as a crash and saves the input for.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "contract broken at %s:%d (%s level): %s\n", __FILE__, __LINE__,  \
                         fuzzing::levelName, #condition);                                          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzzing {

// The instruction-set level the current run of an input is forced to, for the message of a broken
// contract, and whether it is the slowest, the first an input runs at.
inline const char *levelName = "fastest";
inline bool atSlowestLevel = true;

// Runs run() once at every instruction-set level this processor has, slowest first, with every
// fast kernel forced to it, and leaves the fastest in place afterwards. Each target runs each input
// this way, so a finding at any level is a finding. The one place the targets force levels.
template <typename Run> void forEachLevel(Run run)
{
    const std::vector<tobremak::SimdLevel> runnable = levels::runnable();
    for (const tobremak::SimdLevel level : runnable) {
        tobremak::seams::forceSimdLevel(level);
        levelName = tobremak::simdLevelName(level);
        atSlowestLevel = level == runnable.front();
        run();
    }
    tobremak::seams::restoreSimdLevel();
    levelName = "fastest";
    atSlowestLevel = true;
}

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Values that have broken numeric code before: zeros of both signs, NaN of both signs, infinities,
// the extremes of the double range, values just around the usual thresholds (1, 32, half a rate),
// and NaNs with payloads, quiet and signalling, of both signs.
// clang-format off
inline constexpr double kAwkwardValues[] = {
    0.0, -0.0, 1.0, -1.0, 0.5, 2.0, kNaN, -kNaN, kInf, -kInf,
    1.0e308, -1.0e308, 1.7976931348623157e308, 2.2250738585072014e-308, 4.9e-324, -4.9e-324,
    1.0e-300, 1.0e300, 0.9999999999999999, 1.0000000000000002,
    44100.0, 48000.0, 1000.0, 100.0, 250.0, 499.99999999999994, 500.0, 1.0e9,
    2147483647.0, 2147483648.0, -2147483649.0, 31.9, 1.9, 360.0, -90.0, 1.0e-9,
    std::bit_cast<double>(std::uint64_t{0x7ff80000000beef1}),
    std::bit_cast<double>(std::uint64_t{0xfff4000000000123}),
    std::bit_cast<double>(std::uint64_t{0x7ff0000000000001}),
    std::bit_cast<double>(std::uint64_t{0xffffffffffffffff})};
// clang-format on

// Reads the input from the front; once it is used up every read gives zero bytes, so any input,
// however short, decodes to something.
class FuzzInput {
  public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool exhausted() const { return used_ >= size_; }

    std::uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }

    std::uint32_t bits32()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | byte();
        }
        return value;
    }

    std::uint64_t bits64() { return (static_cast<std::uint64_t>(bits32()) << 32) | bits32(); }

    bool flag() { return (byte() & 1) != 0; }

    // A size in lo .. hi (inclusive) as the targets draw them, so that most inputs run fast and a
    // few exercise the long paths: three times in four at most lo + 63, else at most lo + 1023 or,
    // one time in sixteen, anything up to hi.
    int sizeIn(int lo, int hi)
    {
        const std::uint8_t pick = byte();
        const long reach = pick < 192 ? 63L : pick < 240 ? 1023L : static_cast<long>(hi) - lo;
        const long top = static_cast<long>(lo) + reach;
        return intIn(lo, top < hi ? static_cast<int>(top) : hi);
    }

    // An integer in lo .. hi (inclusive).
    int intIn(int lo, int hi)
    {
        const std::uint64_t span =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
        return static_cast<int>(lo + static_cast<std::int64_t>(bits32() % span));
    }

    // Any int: mostly small, sometimes the extremes.
    int anyInt()
    {
        switch (byte() % 8) {
        case 0:
            return std::numeric_limits<int>::min();
        case 1:
            return std::numeric_limits<int>::max();
        case 2:
            return static_cast<int>(bits32());
        default:
            return intIn(-8, 8);
        }
    }

    // One of the awkward values.
    double awkward() { return kAwkwardValues[byte() % std::size(kAwkwardValues)]; }

    // A moderate finite value of either sign, with a fractional part: -1024 .. 1024.
    double moderate()
    {
        return static_cast<double>(static_cast<std::int16_t>(bits32() & 0xffffu)) / 32.0;
    }

    // Any double: awkward, moderate, or a raw bit pattern (every NaN payload, every denormal).
    double anyDouble()
    {
        switch (byte() % 4) {
        case 0:
            return awkward();
        case 1:
            return std::bit_cast<double>(bits64());
        default:
            return moderate();
        }
    }

    // A value near a scale: scale times a fraction that sits on or around the usual boundaries
    // (0, 1/4, just under and on 1/2, 1), or an unrelated value now and then.
    double near(double scale)
    {
        static constexpr double kFractions[] = {0.0,  0.001,     0.01, 0.1,  0.2, 0.25, 0.3,
                                                0.45, 0.4999999, 0.5,  0.75, 1.0, 2.0,  -0.25};
        switch (byte() % 4) {
        case 0:
            return anyDouble();
        case 1:
            return scale * (static_cast<double>(bits32() % 100000u) / 100000.0);
        default:
            return scale * kFractions[byte() % std::size(kFractions)];
        }
    }

    // A sample rate: usually a plausible one, sometimes anything.
    double sampleRate()
    {
        static constexpr double kRates[] = {8000.0, 44100.0, 48000.0, 1000.0, 2.0, 1.5, 96000.0};
        return flag() ? kRates[byte() % std::size(kRates)] : anyDouble();
    }

    // A block size as hosts pass them: mostly 0 .. maximum, sometimes 0 or negative.
    int blockSize(int maximum)
    {
        switch (byte() % 8) {
        case 0:
            return 0;
        case 1:
            return -intIn(1, 5);
        case 2:
            return std::numeric_limits<int>::min();
        case 3:
            return intIn(1, 4);
        default:
            return maximum >= 0 ? sizeIn(0, maximum) : 0;
        }
    }

    // An input sample: usually moderate, now and then awkward (NaN, infinities, extremes).
    double sample() { return byte() % 16 == 0 ? awkward() : moderate(); }

    // count samples, possibly none.
    std::vector<double> samples(int count)
    {
        std::vector<double> block(count > 0 ? static_cast<std::size_t>(count) : 0u);
        for (double &value : block) {
            value = sample();
        }
        return block;
    }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

// Equal bit patterns, or both NaN: different paths may legitimately give NaNs of other payloads.
inline bool sameValue(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

inline bool sameValues(const double *a, const double *b, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!sameValue(a[i], b[i])) {
            std::fprintf(stderr, "sample %d differs: %a against %a\n", i, a[i], b[i]);
            return false;
        }
    }
    return true;
}

inline bool sameValues(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && sameValues(a.data(), b.data(), static_cast<int>(a.size()));
}

inline constexpr std::uint64_t kCanonicalNaNBits = 0x7ff8000000000000u;

// Whether every NaN among the values is the canonical quiet NaN, the only one the library's
// arithmetic writes.
inline bool onlyCanonicalNaNs(const double *values, int count)
{
    for (int i = 0; i < count; ++i) {
        if (std::isnan(values[i]) && std::bit_cast<std::uint64_t>(values[i]) != kCanonicalNaNBits) {
            std::fprintf(stderr, "sample %d is the NaN %a (0x%llx)\n", i, values[i],
                         static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(values[i])));
            return false;
        }
    }
    return true;
}

// The same bit patterns, NaNs included, and every NaN the canonical one: what two runs of a routine
// whose outputs come from its arithmetic give, however the signal was cut into blocks.
inline bool sameCanonicalBits(const std::vector<double> &a, const std::vector<double> &b)
{
    if (a.size() != b.size() || !onlyCanonicalNaNs(a.data(), static_cast<int>(a.size()))) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) {
            std::fprintf(stderr, "sample %zu differs: %a against %a\n", i, a[i], b[i]);
            return false;
        }
    }
    return true;
}

inline bool allFinite(const double *values, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            return false;
        }
    }
    return true;
}

// Largest magnitude of a block; NaN and infinities count as infinite.
inline double largestMagnitude(const double *values, int count)
{
    double largest = 0.0;
    for (int i = 0; i < count; ++i) {
        const double magnitude = std::isnan(values[i]) ? kInf : std::fabs(values[i]);
        largest = magnitude > largest ? magnitude : largest;
    }
    return largest;
}

// A record's bytes, to check that a call left it exactly as it was.
template <typename Record> std::vector<unsigned char> bytesOf(const Record &record)
{
    std::vector<unsigned char> bytes(sizeof(Record));
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

template <typename Record>
bool unchanged(const Record &record, const std::vector<unsigned char> &before)
{
    return std::memcmp(&record, before.data(), sizeof(Record)) == 0;
}

// Copies every byte of a record, padding included (an assignment need not copy padding).
template <typename Record> void copyBytes(Record &to, const Record &from)
{
    std::memcpy(static_cast<void *>(&to), &from, sizeof(Record));
}

// Fills a record with one byte value, so a field the library forgets to write shows up as a
// difference between two records filled differently.
template <typename Record> void fillRecord(Record &record, unsigned char pattern)
{
    std::memset(static_cast<void *>(&record), pattern, sizeof(Record));
}

// Splits total samples into the sizes of consecutive calls; empty and negative calls are mixed in,
// which must change nothing.
inline std::vector<int> splitBlock(FuzzInput &input, int total)
{
    std::vector<int> sizes;
    int left = total;
    while (left > 0) {
        int size = input.blockSize(left);
        if (input.exhausted()) {
            size = left;
        }
        size = size > left ? left : size;
        sizes.push_back(size);
        if (size > 0) {
            left -= size;
        }
    }
    return sizes;
}

// An output block whose samples all hold a marker value, to see that an empty call writes nothing.
inline constexpr double kUntouched = -12345.678;

} // namespace fuzzing
