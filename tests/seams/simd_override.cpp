// The test build's activeSimdLevel: the supported level unless a lower one has been forced.
#include "seams/simd_override.h"

#include <atomic>

namespace tobremak {
namespace {

constexpr int kNothingForced = -1;

constinit std::atomic<int> forcedLevel{kNothingForced};

} // namespace

SimdLevel activeSimdLevel()
{
    const int forced = forcedLevel.load(std::memory_order_relaxed);
    return forced == kNothingForced ? supportedSimdLevel() : static_cast<SimdLevel>(forced);
}

namespace seams {

void forceSimdLevel(SimdLevel level)
{
    const SimdLevel supported = supportedSimdLevel();
    const SimdLevel used =
        static_cast<int>(level) < static_cast<int>(supported) ? level : supported;
    forcedLevel.store(static_cast<int>(used), std::memory_order_relaxed);
}

void restoreSimdLevel()
{
    forcedLevel.store(kNothingForced, std::memory_order_relaxed);
}

} // namespace seams
} // namespace tobremak
