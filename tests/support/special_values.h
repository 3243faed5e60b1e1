// Inputs for the exactness tests of fast kernels: ordinary values among special ones whose
// arithmetic shows the order of every operation in the bits, and one NaN per trial.
//
// Where two different NaNs meet in a sum or product, which of them comes out depends on the order
// of the operands in the machine code, which compilers choose freely for commutative operations;
// no order of the arithmetic decides it. So a trial holds one NaN only: either the NaN the
// processor's own arithmetic makes (inf - inf, 0 * inf), together with infinities and values that
// overflow, or a NaN of another sign or payload, together with finite values that cannot overflow.
#pragma once

#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>

namespace special {

inline double machineNaN()
{
    volatile double inf = std::numeric_limits<double>::infinity();
    return inf - inf;
}

// Zeros of both signs, subnormals, the smallest normal and tiny values.
inline constexpr double kSmall[] = {0.0,
                                    -0.0,
                                    std::numeric_limits<double>::denorm_min(),
                                    -std::numeric_limits<double>::denorm_min() * 7,
                                    std::numeric_limits<double>::min(),
                                    1e-160,
                                    -3e-310};

// Infinities and values whose products or sums overflow.
inline constexpr double kLarge[] = {std::numeric_limits<double>::max(),
                                    -std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    1e300,
                                    -1e160};

// The NaN of trial number `trial`: the machine's, or one of three others in turn.
inline double trialNaN(int trial)
{
    switch (trial % 4) {
    case 0:
        return machineNaN();
    case 1:
        return -machineNaN();
    case 2:
        return std::bit_cast<double>(std::uint64_t{0x7ff8000000012345});
    default:
        return std::bit_cast<double>(std::uint64_t{0xfff80000000abcde});
    }
}

// Values uniform in -magnitude .. magnitude, a special one at about one place in eight and the
// trial's NaN at about one in a hundred; the large values only when the NaN is the machine's.
class Values {
  public:
    Values(std::mt19937_64 &engine, double nan, double magnitude)
        : engine_(engine), nan_(nan), magnitude_(magnitude),
          withLarge_(std::bit_cast<std::uint64_t>(nan) ==
                     std::bit_cast<std::uint64_t>(machineNaN()))
    {
    }

    double operator()()
    {
        const int small = static_cast<int>(std::size(kSmall));
        const int large = withLarge_ ? static_cast<int>(std::size(kLarge)) : 0;
        const int k = std::uniform_int_distribution<int>(0, 96)(engine_);
        if (k < small) {
            return kSmall[k];
        }
        if (k < small + large) {
            return kLarge[k - small];
        }
        if (k == 96) {
            return nan_;
        }
        return std::uniform_real_distribution<double>(-magnitude_, magnitude_)(engine_);
    }

  private:
    std::mt19937_64 &engine_;
    double nan_;
    double magnitude_;
    bool withLarge_;
};

} // namespace special
