// The rank filters against the plain method (copy the window and sort it with qsort for every
// sample), run side by side over signals with many ties, zeros of both signs, infinities,
// subnormals and bursts of NaNs, cut into random blocks, some filtered in place.
#include "reference/plain_fir.h"

#include <tobremak.h>

#include "support/records.h"
#include "support/simd_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using support::bitsOf;

// The sorted window fixes every value bit for bit except the sign of a zero: a rank filter may
// order equal values as it likes, and +0.0 equals -0.0. Zeros are compared by value, everything
// else by its bits.
bool sameAsPlain(double actual, double expected)
{
    if (expected == 0.0) {
        return actual == 0.0;
    }
    return bitsOf(actual) == bitsOf(expected);
}

// Each sample one of: a small multiple of 0.5 (many ties), a zero of either sign, an infinity of
// either sign, a subnormal, or any value in -1 .. 1. About once in four windows a burst of one to
// three NaNs, so that most windows hold none.
std::vector<double> awkwardSignal(std::size_t count, int length, std::mt19937_64 &rng)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    std::uniform_real_distribution<double> anyValue(-1.0, 1.0);
    std::uniform_int_distribution<int> category(0, 99);
    std::uniform_int_distribution<int> small(-3, 3);
    std::uniform_int_distribution<int> burst(1, 3);
    std::bernoulli_distribution startsBurst(1.0 / (4.0 * length));
    std::vector<double> signal;
    signal.reserve(count);
    while (signal.size() < count) {
        if (startsBurst(rng)) {
            for (int n = burst(rng); n > 0 && signal.size() < count; --n) {
                signal.push_back(n % 2 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                            : -std::numeric_limits<double>::quiet_NaN());
            }
            continue;
        }
        const int c = category(rng);
        if (c < 40) {
            signal.push_back(0.5 * small(rng));
        } else if (c < 50) {
            signal.push_back(c % 2 == 0 ? 0.0 : -0.0);
        } else if (c < 55) {
            signal.push_back(c % 2 == 0 ? inf : -inf);
        } else if (c < 60) {
            signal.push_back((c % 2 == 0 ? 1.0 : -1.0) * tiny * small(rng));
        } else {
            signal.push_back(anyValue(rng));
        }
    }
    return signal;
}

// A block size for the next call: now and then empty or negative, often a few samples, mostly up
// to two windows long.
int nextBlockSize(int length, std::mt19937_64 &rng)
{
    const int c = std::uniform_int_distribution<int>(0, 9)(rng);
    if (c == 0) {
        return std::uniform_int_distribution<int>(-2, 0)(rng);
    }
    if (c < 4) {
        return std::uniform_int_distribution<int>(1, 3)(rng);
    }
    return std::uniform_int_distribution<int>(1, 2 * length)(rng);
}

// One filter of this kind and length and the plain method in lock step over one signal. After every
// block: outputs whose window holds no NaN, the ring, its position and, when the window holds no
// NaN, the sorted buffer. Some blocks run in place. Before some blocks of the minimum and the
// maximum the buffer is overwritten with garbage, which must not reach the output: their queue is
// built from the ring. (The median goes on from the buffer it left; see ScribbledMedianBuffer.)
void checkAgainstPlain(int kind, int length, std::uint64_t seed)
{
    SCOPED_TRACE(::testing::Message() << "kind " << kind << ", length " << length);
    std::mt19937_64 rng(seed);
    TOBREMA_FIR fir;
    ASSERT_EQ(TOBREMA_initFIR(&fir, 1000.0, length, kind, 0.0, 0.0, 1, 1.0), 0);
    const std::size_t window = static_cast<std::size_t>(length);
    std::vector<double> plainHistory(window, 0.0);
    std::vector<double> plainSorted(window, 0.0);
    int plainPos = 0;

    const std::vector<double> signal =
        awkwardSignal(std::max<std::size_t>(6 * window, 400), length, rng);
    long long lastNaN = -static_cast<long long>(window); // index of the latest NaN fed in
    std::uniform_real_distribution<double> garbage(-10.0, 10.0);
    std::size_t done = 0;
    while (done < signal.size()) {
        const int count =
            std::min(nextBlockSize(length, rng), static_cast<int>(signal.size() - done));
        if (kind != TOBREMA_MEDIAN && rng() % 8 == 0) {
            for (int k = 0; k < length; ++k) {
                fir.coeffs[k] =
                    k % 5 == 0 ? std::numeric_limits<double>::quiet_NaN() : garbage(rng);
            }
        }
        const std::vector<double> coeffsBefore(fir.coeffs, fir.coeffs + length);
        const std::size_t n = static_cast<std::size_t>(std::max(count, 0));
        const std::vector<double> in(signal.begin() + static_cast<long>(done),
                                     signal.begin() + static_cast<long>(done + n));
        std::vector<double> expected(n);
        plainPos =
            reference::plainRankFilter(plainSorted.data(), plainHistory.data(), expected.data(),
                                       in.data(), length, count, plainPos, fir.rankIndex);

        std::vector<double> out(n + 1, 99.0); // one beyond the block, which must stay untouched
        if (rng() % 2 == 0) {
            std::copy(in.begin(), in.end(), out.begin());
            TOBREMA_doFIR(&fir, out.data(), out.data(), count);
        } else {
            TOBREMA_doFIR(&fir, out.data(), in.data(), count);
        }

        ASSERT_EQ(out[n], 99.0) << "written beyond the block";
        for (std::size_t i = 0; i < n; ++i) {
            const long long index = static_cast<long long>(done + i);
            if (std::isnan(in[i])) {
                lastNaN = index;
            }
            if (index - lastNaN >= length) {
                ASSERT_TRUE(sameAsPlain(out[i], expected[i]))
                    << "sample " << index << ": " << out[i] << " against " << expected[i];
            }
        }
        ASSERT_EQ(fir.pos, plainPos) << "after sample " << done + n;
        for (std::size_t k = 0; k < window; ++k) {
            ASSERT_EQ(bitsOf(fir.history[k]), bitsOf(plainHistory[k]))
                << "ring slot " << k << " after sample " << done + n;
        }
        if (count <= 0) {
            for (std::size_t k = 0; k < window; ++k) {
                ASSERT_EQ(bitsOf(fir.coeffs[k]), bitsOf(coeffsBefore[k]))
                    << "buffer touched by an empty block";
            }
        } else if (static_cast<long long>(done + n) - 1 - lastNaN >= length) {
            for (std::size_t k = 0; k < window; ++k) {
                ASSERT_TRUE(sameAsPlain(fir.coeffs[k], plainSorted[k]))
                    << "sorted slot " << k << " after sample " << done + n << ": " << fir.coeffs[k]
                    << " against " << plainSorted[k];
            }
        }
        done += n;
    }
    TOBREMA_doneFIR(&fir);
}

class RankFilter : public ::testing::TestWithParam<int> {};

TEST_P(RankFilter, MatchesThePlainSortOverAwkwardSignalsAndBlockSplits)
{
    std::vector<int> lengths;
    for (int length = 2; length <= 33; ++length) {
        lengths.push_back(length);
    }
    for (int length : {50, 63, 64, 65, 100, 101, 127, 128, 129, 200, 254, 255, 256, 299, 300}) {
        lengths.push_back(length);
    }
    for (tobremak::SimdLevel level : levels::runnable()) {
        const levels::Forced forced(level);
        SCOPED_TRACE(tobremak::simdLevelName(level));
        std::uint64_t seed = 1000 * static_cast<std::uint64_t>(GetParam());
        for (int length : lengths) {
            checkAgainstPlain(GetParam(), length, ++seed);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST_P(RankFilter, ZeroSignsDoNotDependOnBlockSplits)
{
    // Windows full of zeros of both signs, so that many outputs are a zero: the one the filter
    // outputs must not depend on where the blocks begin.
    std::mt19937_64 rng(77 + static_cast<std::uint64_t>(GetParam()));
    for (tobremak::SimdLevel level : levels::runnable()) {
        const levels::Forced forced(level);
        for (int length : {2, 5, 27, 128}) {
            std::vector<double> signal(static_cast<std::size_t>(12 * length));
            for (double &s : signal) {
                const int c = static_cast<int>(rng() % 8);
                s = c < 3 ? 0.0 : c < 6 ? -0.0 : 0.5 * static_cast<double>(c - 6) - 0.25;
            }
            const int total = static_cast<int>(signal.size());
            TOBREMA_FIR whole;
            TOBREMA_FIR pieces;
            ASSERT_EQ(TOBREMA_initFIR(&whole, 1000.0, length, GetParam(), 0.0, 0.0, 1, 1.0), 0);
            ASSERT_EQ(TOBREMA_initFIR(&pieces, 1000.0, length, GetParam(), 0.0, 0.0, 1, 1.0), 0);
            std::vector<double> expected(signal.size());
            TOBREMA_doFIR(&whole, expected.data(), signal.data(), total);
            std::vector<double> out(signal.size());
            for (int done = 0; done < total;) {
                const int count = std::min(std::max(nextBlockSize(length, rng), 1), total - done);
                TOBREMA_doFIR(&pieces, out.data() + done, signal.data() + done, count);
                done += count;
            }
            for (std::size_t i = 0; i < signal.size(); ++i) {
                ASSERT_EQ(bitsOf(out[i]), bitsOf(expected[i]))
                    << tobremak::simdLevelName(level) << ", length " << length << ", sample " << i;
            }
            TOBREMA_doneFIR(&whole);
            TOBREMA_doneFIR(&pieces);
        }
    }
}

// The window's order as the filters have always sorted it for a window holding a NaN: numbers
// ascending with -0.0 before +0.0, every NaN after them.
bool sortsBefore(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) {
        return !std::isnan(a) && std::isnan(b);
    }
    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
}

// The order of the buffer a host reads after a block, over every bit pattern: numbers ascending
// with -0.0 before +0.0, then the NaNs with the sign bit clear by ascending payload, then those
// with it set by descending payload.
bool bufferOrder(double a, double b)
{
    if (!std::isnan(a) || !std::isnan(b)) {
        return sortsBefore(a, b);
    }
    if (std::signbit(a) != std::signbit(b)) {
        return !std::signbit(a);
    }
    return std::signbit(a) ? bitsOf(a) > bitsOf(b) : bitsOf(a) < bitsOf(b);
}

// A NaN of either sign, quiet or signalling, with a random payload.
double anyNaN(std::mt19937_64 &rng)
{
    constexpr std::uint64_t kExponent = 0x7FF0000000000000u;
    constexpr std::uint64_t kPayload = 0x000FFFFFFFFFFFFFu;
    const std::uint64_t payload = (rng() & kPayload) | (rng() % 2 == 0 ? 1u : 0u);
    return std::bit_cast<double>((rng() & (std::uint64_t{1} << 63)) | kExponent | payload);
}

// A signal in which NaNs are common: each sample a NaN (any sign and payload) with the given
// chance, else a small multiple of 0.5, a zero of either sign, an infinity or any value in -1 .. 1.
std::vector<double> nanRichSignal(std::size_t count, double nanChance, std::mt19937_64 &rng)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::bernoulli_distribution isNaN(nanChance);
    std::uniform_int_distribution<int> category(0, 9);
    std::uniform_int_distribution<int> small(-3, 3);
    std::uniform_real_distribution<double> anyValue(-1.0, 1.0);
    std::vector<double> signal(count);
    for (double &s : signal) {
        const int c = category(rng);
        s = isNaN(rng) ? anyNaN(rng)
            : c < 4    ? 0.5 * small(rng)
            : c < 6    ? (c % 2 == 0 ? 0.0 : -0.0)
            : c == 6   ? (rng() % 2 == 0 ? inf : -inf)
                       : anyValue(rng);
    }
    return signal;
}

// Against the window sorted afresh for every sample, NaNs last, as the filters have always done
// while a NaN is in the window: over signals where NaNs are common, in random blocks, some in
// place. The extremes output the sorted window's first or last value bit for bit (-0.0 below
// +0.0), or, when that is a NaN, the window's newest NaN; the median outputs the sorted window's
// value bit for bit, or a NaN (which one is not fixed). After every block the buffer is the sorted
// window, every slot bit for bit.
void checkAgainstSortedWindow(int kind, int length, double nanChance, std::uint64_t seed)
{
    SCOPED_TRACE(::testing::Message()
                 << "kind " << kind << ", length " << length << ", NaN chance " << nanChance);
    std::mt19937_64 rng(seed);
    TOBREMA_FIR fir;
    ASSERT_EQ(TOBREMA_initFIR(&fir, 1000.0, length, kind, 0.0, 0.0, 1, 1.0), 0);
    const std::size_t window = static_cast<std::size_t>(length);
    const std::vector<double> signal =
        nanRichSignal(std::max<std::size_t>(5 * window, 300), nanChance, rng);
    std::vector<double> stream(window, 0.0); // the window starts full of zeros
    stream.insert(stream.end(), signal.begin(), signal.end());
    std::vector<double> sorted(window);
    std::size_t done = 0;
    while (done < signal.size()) {
        const int count =
            std::min(nextBlockSize(length, rng), static_cast<int>(signal.size() - done));
        const std::size_t n = static_cast<std::size_t>(std::max(count, 0));
        std::vector<double> out(n + 1, 99.0);
        if (rng() % 2 == 0) {
            std::copy_n(signal.begin() + static_cast<long>(done), n, out.begin());
            TOBREMA_doFIR(&fir, out.data(), out.data(), count);
        } else {
            TOBREMA_doFIR(&fir, out.data(), signal.data() + done, count);
        }
        ASSERT_EQ(out[n], 99.0) << "written beyond the block";
        for (std::size_t i = 0; i < n; ++i) {
            // The window after sample done + i: stream[done + i + 1 .. done + i + length].
            const auto first = stream.begin() + static_cast<long>(done + i + 1);
            std::copy_n(first, window, sorted.begin());
            std::sort(sorted.begin(), sorted.end(), sortsBefore);
            const double expected = sorted[static_cast<std::size_t>(fir.rankIndex)];
            const std::size_t index = done + i;
            const bool extreme = fir.rankIndex == 0 || fir.rankIndex == length - 1;
            if (std::isnan(expected) && !extreme) {
                ASSERT_TRUE(std::isnan(out[i])) << "sample " << index << ": " << out[i];
                continue;
            }
            double exact = expected;
            if (extreme && std::isnan(expected)) {
                for (std::size_t k = window; k-- > 0;) {
                    const double x = first[static_cast<long>(k)];
                    if (std::isnan(x)) {
                        exact = x;
                        break;
                    }
                }
            }
            ASSERT_EQ(bitsOf(out[i]), bitsOf(exact))
                << "sample " << index << ": " << out[i] << " against " << exact;
        }
        done += n;
        if (n > 0) {
            std::copy_n(stream.begin() + static_cast<long>(done), window, sorted.begin());
            std::sort(sorted.begin(), sorted.end(), bufferOrder);
            for (std::size_t k = 0; k < window; ++k) {
                ASSERT_EQ(bitsOf(fir.coeffs[k]), bitsOf(sorted[k])) << "sorted slot " << k;
            }
        }
    }
    TOBREMA_doneFIR(&fir);
}

TEST_P(RankFilter, MatchesTheSortedWindowOverNaNRichSignalsAndBlockSplits)
{
    for (tobremak::SimdLevel level : levels::runnable()) {
        const levels::Forced forced(level);
        SCOPED_TRACE(tobremak::simdLevelName(level));
        std::uint64_t seed = 5000 * static_cast<std::uint64_t>(GetParam());
        for (double nanChance : {0.5, 0.1, 0.01}) {
            for (int length : {2, 3, 4, 5, 8, 17, 32, 33, 100, 101, 256}) {
                checkAgainstSortedWindow(GetParam(), length, nanChance, ++seed);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

TEST(ScribbledMedianBuffer, NeverSendsTheFilterOutsideItsBuffers)
{
    // The median goes on from the sorted window it left in the buffer. A host that writes into the
    // buffer (unsorted values, NaNs, values the window does not hold, one value throughout) gets no
    // defined output for a while, but the filter never reads or writes outside its two buffers and
    // keeps its ring exactly; run it under AddressSanitizer.
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> garbage(-10.0, 10.0);
    for (int length : {2, 3, 16, 17, 129}) {
        TOBREMA_FIR fir;
        ASSERT_EQ(TOBREMA_initFIR(&fir, 1000.0, length, TOBREMA_MEDIAN, 0.0, 0.0, 1, 1.0), 0);
        const std::size_t window = static_cast<std::size_t>(length);
        std::vector<double> plainHistory(window, 0.0);
        std::vector<double> plainSorted(window, 0.0);
        int plainPos = 0;
        const std::vector<double> signal = awkwardSignal(8 * window + 200, length, rng);
        for (std::size_t done = 0, block = 0; done < signal.size(); ++block) {
            const std::size_t n =
                std::min<std::size_t>(1 + rng() % (2 * window), signal.size() - done);
            for (std::size_t k = 0; k < window; ++k) {
                switch (block % 4) {
                case 0:
                    fir.coeffs[k] = garbage(rng);
                    break;
                case 1:
                    fir.coeffs[k] = k % 3 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                               : -static_cast<double>(k);
                    break;
                case 2:
                    fir.coeffs[k] = 1e300;
                    break;
                default:
                    break; // left as the filter wrote it
                }
            }
            std::vector<double> expected(n);
            plainPos = reference::plainRankFilter(plainSorted.data(), plainHistory.data(),
                                                  expected.data(), signal.data() + done, length,
                                                  static_cast<int>(n), plainPos, fir.rankIndex);
            std::vector<double> out(n + 1, 99.0);
            TOBREMA_doFIR(&fir, out.data(), signal.data() + done, static_cast<int>(n));
            ASSERT_EQ(out[n], 99.0) << "written beyond the block";
            ASSERT_EQ(fir.pos, plainPos);
            for (std::size_t k = 0; k < window; ++k) {
                ASSERT_EQ(bitsOf(fir.history[k]), bitsOf(plainHistory[k])) << "ring slot " << k;
            }
            done += n;
        }
        TOBREMA_doneFIR(&fir);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RankFilter,
                         ::testing::Values(TOBREMA_MINIMUM, TOBREMA_MEDIAN, TOBREMA_MAXIMUM),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == TOBREMA_MINIMUM  ? std::string("Minimum")
                                    : info.param == TOBREMA_MEDIAN ? std::string("Median")
                                                                   : std::string("Maximum");
                         });

} // namespace
