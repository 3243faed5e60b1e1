#include "spectrum/hartley.h"

#include "reference/plain_hartley.h"
#include "support/simd_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using tobremak::fhtTransform;
using tobremak::SimdLevel;

std::vector<double> randomBlock(int size, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> block(static_cast<std::size_t>(size));
    for (double &x : block) {
        x = uniform(engine);
    }
    return block;
}

std::vector<double> transformed(std::vector<double> data)
{
    const int size = static_cast<int>(data.size());
    fhtTransform(data.data(), size, std::countr_zero(static_cast<unsigned int>(size)));
    return data;
}

// H[k] = sum of x[n] (cos(2 pi n k / N) + sin(2 pi n k / N)), in long double with an accurate 2 pi
// and the angle reduced exactly (n k mod N) before it is formed.
std::vector<long double> definingSum(const std::vector<double> &x)
{
    constexpr long double twoPi = 6.283185307179586476925286766559L;
    const long long size = static_cast<long long>(x.size());
    std::vector<long double> h(x.size());
    for (long long k = 0; k < size; ++k) {
        long double sum = 0.0L;
        for (long long n = 0; n < size; ++n) {
            const long double angle = twoPi * static_cast<long double>((n * k) % size) / size;
            sum += x[static_cast<std::size_t>(n)] * (std::cos(angle) + std::sin(angle));
        }
        h[static_cast<std::size_t>(k)] = sum;
    }
    return h;
}

double largestMagnitude(const std::vector<double> &x)
{
    double largest = 0.0;
    for (double v : x) {
        largest = std::max(largest, std::fabs(v));
    }
    return largest;
}

// Agreement with the exact transform, as a fraction of the input's largest magnitude. Two things
// keep the fast transform from being exact: every angle is formed with 2 pi to 14 decimals (about
// 1e-15 short), and within each block of a stage the twiddles come from a rotation recurrence whose
// rounding builds up over its L/2 steps and is multiplied by coefficients that grow like sqrt(N).
// 1e-13 holds with room up to N = 64; beyond that a bound in proportion to N does over this range.
double tolerance(int size, double inputScale)
{
    return 1e-13 * inputScale * std::max(1.0, size / 64.0);
}

TEST(HartleyTransform, MatchesTheDefiningSum)
{
    for (int log2Size = 1; log2Size <= 10; ++log2Size) {
        const int size = 1 << log2Size;
        SCOPED_TRACE(size);
        const std::vector<double> x = randomBlock(size, 1000u + static_cast<unsigned>(log2Size));
        const std::vector<double> h = transformed(x);
        const std::vector<long double> exact = definingSum(x);
        const double allowed = tolerance(size, largestMagnitude(x));
        for (int k = 0; k < size; ++k) {
            const auto i = static_cast<std::size_t>(k);
            ASSERT_NEAR(h[i], static_cast<double>(exact[i]), allowed) << "k = " << k;
        }
    }
}

TEST(HartleyTransform, AppliedTwiceGivesNTimesTheInput)
{
    for (int size : {2, 4, 8, 32, 256, 1024, 4096}) {
        SCOPED_TRACE(size);
        const std::vector<double> x = randomBlock(size, 77u);
        const std::vector<double> twice = transformed(transformed(x));
        const double allowed = tolerance(size, largestMagnitude(x));
        for (std::size_t i = 0; i < x.size(); ++i) {
            ASSERT_NEAR(twice[i] / size, x[i], allowed) << "i = " << i;
        }
    }
}

// Neither case meets a rounding: the zeros keep every twiddle product at 0.0.
TEST(HartleyTransform, ImpulseAndConstantAreExact)
{
    for (int size : {2, 4, 8, 64, 1024}) {
        SCOPED_TRACE(size);
        std::vector<double> impulse(static_cast<std::size_t>(size), 0.0);
        impulse[0] = 1.0;
        for (double v : transformed(impulse)) {
            ASSERT_EQ(v, 1.0);
        }

        const std::vector<double> constant =
            transformed(std::vector<double>(static_cast<std::size_t>(size), -0.75));
        EXPECT_EQ(constant[0], -0.75 * size);
        for (std::size_t k = 1; k < constant.size(); ++k) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(constant[k]), std::bit_cast<std::uint64_t>(0.0))
                << "k = " << k;
        }
    }
}

// With log2Size 1 only the bit reversal and the blocks of 2 run; with log2Size 2 the blocks of 4 as
// well: the results are exactly those sums and differences.
TEST(HartleyTransform, SmallestSizesRunOnlyTheFirstStages)
{
    const double x0 = 0.3, x1 = -1.7, x2 = 2.9, x3 = 0.11;

    std::vector<double> two = {x0, x1};
    fhtTransform(two.data(), 2, 1);
    EXPECT_EQ(two, (std::vector<double>{x0 + x1, x0 - x1}));

    // Bit reversal gives x0, x2, x1, x3; the blocks of 2 and then of 4 combine them.
    std::vector<double> four = {x0, x1, x2, x3};
    fhtTransform(four.data(), 4, 2);
    const double e0 = x0 + x2, e1 = x0 - x2, o0 = x1 + x3, o1 = x1 - x3;
    EXPECT_EQ(four, (std::vector<double>{e0 + o0, e1 + o1, e0 - o0, e1 - o1}));
}

// The 8-point transform written out: after the blocks of 4 the single general stage (L = 4) uses
// the twiddle (cos, sin) of C/8 for k = 1 and its rotation by the recurrence for k = 2, where the
// paired writes coincide and leave r -/+ t2. A transform that takes cos and sin per k, or keeps t1
// at k = L/2, differs in the last bits.
TEST(HartleyTransform, EightPointsFollowTheRecurrence)
{
    const std::vector<double> x = randomBlock(8, 5u);

    // Blocks of 4 over the bit-reversed order 0 4 2 6 | 1 5 3 7.
    auto four = [&](int a, int b, int c, int d) {
        const double p = x[a] + x[b], q = x[a] - x[b], r = x[c] + x[d], s = x[c] - x[d];
        return std::vector<double>{p + r, q + s, p - r, q - s};
    };
    const std::vector<double> e = four(0, 4, 2, 6);
    const std::vector<double> o = four(1, 5, 3, 7);

    const double theta = (1.0 * 6.28318530717958) / 8.0;
    const double c1 = std::cos(theta), s1 = std::sin(theta);
    const double c2 = c1 * c1 - s1 * s1, s2 = c1 * s1 + s1 * c1;

    std::vector<double> expected(8);
    expected[0] = e[0] + o[0];
    expected[4] = e[0] - o[0];
    {
        const double t1 = c1 * o[1] + s1 * o[3];
        const double t2 = s1 * o[1] - c1 * o[3];
        expected[5] = e[1] - t1;
        expected[7] = e[3] - t2;
        expected[1] = e[1] + t1;
        expected[3] = e[3] + t2;
    }
    {
        const double t2 = s2 * o[2] - c2 * o[2];
        expected[6] = e[2] - t2;
        expected[2] = e[2] + t2;
    }

    const std::vector<double> h = transformed(x);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(h[k]), std::bit_cast<std::uint64_t>(expected[k]))
            << "k = " << k;
    }
}

// Inputs that stress the arithmetic: ordinary values; values of every binary exponent (subnormals,
// huge and tiny magnitudes, signed zeros, sums that overflow to infinity); ordinary values with a
// few infinities and NaNs, which spread through the stages; and the same with NaNs of other signs
// and payloads.
enum class Inputs { ordinary, everyExponent, nonFinite, foreignNaNs };

// The NaN this processor's arithmetic makes of an invalid operation. When every NaN in a transform
// is this one, each NaN output has its bits whichever operand the processor propagates.
double defaultNaN()
{
    volatile double inf = std::numeric_limits<double>::infinity();
    return inf - inf;
}

std::vector<double> awkwardBlock(int size, Inputs inputs, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> block(static_cast<std::size_t>(size));
    for (double &x : block) {
        x = uniform(engine);
    }
    if (inputs == Inputs::everyExponent) {
        std::uniform_int_distribution<int> exponent(-1075, 1023);
        for (double &x : block) {
            const int e = exponent(engine);
            x = e < -1074 ? std::copysign(0.0, x) : std::ldexp(x, e);
        }
    } else if (inputs != Inputs::ordinary) {
        constexpr double inf = std::numeric_limits<double>::infinity();
        const double nan = defaultNaN();
        const double foreign = std::bit_cast<double>(std::uint64_t{0x7ff4000000000123});
        const bool others = inputs == Inputs::foreignNaNs;
        const double specials[] = {inf,
                                   -inf,
                                   nan,
                                   others ? -nan : nan,
                                   others ? foreign : inf,
                                   std::numeric_limits<double>::denorm_min()};
        std::uniform_int_distribution<std::size_t> position(0, block.size() - 1);
        for (double special : specials) {
            block[position(engine)] = special;
        }
    }
    return block;
}

// Outputs agree bit for bit. With NaNs of different bits in play, a NaN output only has to be a
// NaN: where two NaNs meet, the processor propagates the one in the first operand, and for a sum or
// product the compiler may place either operand first (the step-by-step loop itself comes out with
// other NaN signs when compiled for a newer processor).
void expectSameAsPlain(std::vector<double> x, bool anyNaN)
{
    const int size = static_cast<int>(x.size());
    const int log2Size = std::countr_zero(static_cast<unsigned int>(size));
    std::vector<double> expected = x;
    reference::plainFhtTransform(expected.data(), size, log2Size);
    fhtTransform(x.data(), size, log2Size);
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (anyNaN && std::isnan(expected[k])) {
            ASSERT_TRUE(std::isnan(x[k])) << "k = " << k << ": " << x[k];
            continue;
        }
        ASSERT_EQ(std::bit_cast<std::uint64_t>(x[k]), std::bit_cast<std::uint64_t>(expected[k]))
            << "k = " << k << ": " << x[k] << " vs " << expected[k];
    }
}

TEST(HartleyTransform, EverySimdLevelMatchesThePlainAlgorithmBitForBit)
{
    for (SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const levels::Forced forced(level);
        ASSERT_EQ(tobremak::activeSimdLevel(), level);
        for (int log2Size = 1; log2Size <= 16; ++log2Size) {
            SCOPED_TRACE(1 << log2Size);
            for (Inputs inputs : {Inputs::ordinary, Inputs::everyExponent, Inputs::nonFinite,
                                  Inputs::foreignNaNs}) {
                SCOPED_TRACE(static_cast<int>(inputs));
                expectSameAsPlain(awkwardBlock(1 << log2Size, inputs, 31u * log2Size),
                                  inputs == Inputs::foreignNaNs);
            }
        }
        expectSameAsPlain(awkwardBlock(1 << 17, Inputs::everyExponent, 17u), false);
    }
}

} // namespace
