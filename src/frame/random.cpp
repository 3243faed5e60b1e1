#include "frame/random.h"

#include <atomic>

namespace tobremak {
namespace {

// The state of srand(1), the C runtime's default seed.
std::atomic<std::uint32_t> sharedState{1u};

} // namespace

void seedRandom(std::uint32_t seed)
{
    sharedState.store(seed, std::memory_order_relaxed);
}

void seedRandomFromClock(std::time_t now)
{
    if (now == static_cast<std::time_t>(-1)) {
        return;
    }
    seedRandom(static_cast<std::uint32_t>(static_cast<std::uint64_t>(now)));
}

RandomStream takeRandom(int count)
{
    std::uint32_t start = sharedState.load(std::memory_order_relaxed);
    if (count <= 0) {
        return RandomStream(start);
    }
    const Jump jump = jumpOf(static_cast<std::uint32_t>(count));
    // Readers and writers of the state only need its single modification order: every reservation
    // sees the state left by the one before it.
    while (!sharedState.compare_exchange_weak(start, start * jump.a + jump.c,
                                              std::memory_order_relaxed)) {
    }
    return RandomStream(start);
}

} // namespace tobremak
