// The library's process-wide pseudo-random source: integers 0 .. 32767, uniform, one value per
// draw.
//
// A linear congruential generator over 32 bits (multiplier 1103515245, increment 12345, the value
// being bits 16..30 of the state), seeded like srand: the default state is that of seed 1. The
// state is one atomic word shared by every thread. A caller that needs a block of values reserves
// them all with one atomic step and then generates them from a private copy of the state, so a
// block costs one atomic operation, not one per sample, and blocks drawn by concurrent threads
// never share a value.
#pragma once

#include <cstdint>
#include <ctime>

namespace tobremak {

inline constexpr std::uint32_t kRandomMultiplier = 1103515245u;
inline constexpr std::uint32_t kRandomIncrement = 12345u;
inline constexpr int kRandomMax = 32767;

// A private run of the generator over values already reserved from the shared source.
class RandomStream {
  public:
    explicit constexpr RandomStream(std::uint32_t state) : state_(state) {}

    // The next value, 0 .. 32767.
    int next()
    {
        state_ = state_ * kRandomMultiplier + kRandomIncrement;
        return static_cast<int>((state_ >> 16) & 0x7fffu);
    }

    std::uint32_t state() const { return state_; }

  private:
    std::uint32_t state_;
};

// The affine map state -> a * state + c (mod 2^32) of `steps` generator steps, composed by
// squaring, so a block of any size is reserved in O(log steps) without walking it.
struct Jump {
    std::uint32_t a;
    std::uint32_t c;
};

constexpr Jump jumpOf(std::uint32_t steps)
{
    Jump total{1u, 0u};
    Jump power{kRandomMultiplier, kRandomIncrement};
    while (steps != 0) {
        if (steps & 1u) {
            total = {total.a * power.a, total.c * power.a + power.c};
        }
        power = {power.a * power.a, power.c * power.a + power.c};
        steps >>= 1;
    }
    return total;
}

// The state `steps` generator steps after `state`.
inline std::uint32_t jumped(std::uint32_t state, std::uint32_t steps)
{
    const Jump jump = jumpOf(steps);
    return state * jump.a + jump.c;
}

// Restarts the shared sequence as srand(seed) would.
void seedRandom(std::uint32_t seed);

// Seeds from a calendar time in seconds: its low 32 bits, or nothing when the clock reported -1.
void seedRandomFromClock(std::time_t now);

// Reserves the next count values of the shared sequence (none when count <= 0) with one atomic
// operation and returns a stream that yields exactly them, in order.
RandomStream takeRandom(int count);

} // namespace tobremak
