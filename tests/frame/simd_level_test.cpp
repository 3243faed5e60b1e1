#include "frame/simd_dispatch.h"
#include "frame/simd_level.h"

#include "support/simd_levels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using tobremak::SimdLevel;

// Kernels that report the level whose entry ran, and the lanes of its vector type.
struct EveryLevel {
    using Function = int(int offset);
    static constexpr SimdLevel kWidest = tobremak::kWidestSimdLevel;
    template <SimdLevel level> [[gnu::always_inline]] static int run(int offset)
    {
        return offset + 16 * static_cast<int>(level) +
               tobremak::simd::kLanes<tobremak::SimdVector<level>>;
    }
};

struct UpToFourLanes {
    using Function = int(int offset);
    static constexpr SimdLevel kWidest = tobremak::widestSimdLevelUpTo(4);
    template <SimdLevel level> [[gnu::always_inline]] static int run(int offset)
    {
        return EveryLevel::run<level>(offset);
    }
};

int expected(SimdLevel level, int offset)
{
    return offset + 16 * static_cast<int>(level) + tobremak::simdLanes(level);
}

TEST(SimdDispatch, ForcedLevelRunsItsEntryAndRestoreGivesTheSupportedOne)
{
    for (SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const levels::Forced forced(level);
        EXPECT_EQ(tobremak::activeSimdLevel(), level);
        EXPECT_EQ(tobremak::dispatchSimd<EveryLevel>(5), expected(level, 5));
    }
    EXPECT_EQ(tobremak::activeSimdLevel(), tobremak::supportedSimdLevel());
    {
        // Asking for more than the processor has gives the supported level.
        const levels::Forced forced(tobremak::kWidestSimdLevel);
        EXPECT_EQ(tobremak::activeSimdLevel(), tobremak::supportedSimdLevel());
    }
}

TEST(SimdDispatch, LevelsPastTheKernelsWidestRunTheWidestEntry)
{
    const SimdLevel widest = tobremak::widestSimdLevelUpTo(4);
    EXPECT_LE(tobremak::simdLanes(widest), 4);
    for (SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const levels::Forced forced(level);
        const SimdLevel ran = static_cast<int>(level) > static_cast<int>(widest) ? widest : level;
        EXPECT_EQ(tobremak::dispatchSimd<UpToFourLanes>(0), expected(ran, 0));
    }
}

TEST(SimdDispatch, EveryLevelOfTheArchitectureHasAnEntry)
{
    const auto &table = tobremak::kSimdKernelsOf<UpToFourLanes>;
    for (SimdLevel level : tobremak::kSimdLevels) {
        EXPECT_NE(table.byLevel[static_cast<int>(level)], nullptr)
            << tobremak::simdLevelName(level);
    }
}

// CI names the level it expects this machine to run (from /proc/cpuinfo, or the architecture of a
// cross build), so a detection that finds less, and the level tests that would then leave the
// higher levels out, fail there instead of passing on fewer levels.
TEST(SimdLevel, SupportedLevelIsTheOneTheEnvironmentExpects)
{
    const char *expectedName = std::getenv("TOBREMAK_EXPECTED_SIMD_LEVEL");
    if (expectedName == nullptr) {
        GTEST_SKIP() << "TOBREMAK_EXPECTED_SIMD_LEVEL is not set; supported here: "
                     << tobremak::simdLevelName(tobremak::supportedSimdLevel());
    }
    EXPECT_EQ(std::string(tobremak::simdLevelName(tobremak::supportedSimdLevel())),
              std::string(expectedName));
}

} // namespace
