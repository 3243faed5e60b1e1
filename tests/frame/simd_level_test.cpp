#include "frame/simd_level.h"

#include "support/simd_levels.h"

#include <gtest/gtest.h>

namespace {

using tobremak::SimdLevel;

int runScalar()
{
    return 0;
}
int runSse2()
{
    return 1;
}
int runAvx2()
{
    return 2;
}
int runAvx512()
{
    return 3;
}

TEST(SimdSelector, ForcedLevelPicksItsImplementationAndRestoreGivesTheSupportedOne)
{
    const tobremak::SimdKernels<int()> kernels{runScalar, runSse2, runAvx2, runAvx512};
    for (SimdLevel level : levels::runnable()) {
        const levels::Forced forced(level);
        EXPECT_EQ(tobremak::activeSimdLevel(), level);
        EXPECT_EQ(tobremak::selectSimdKernel(kernels)(), static_cast<int>(level));
    }
    EXPECT_EQ(tobremak::activeSimdLevel(), tobremak::supportedSimdLevel());
    {
        // Asking for more than the processor has gives the supported level.
        const levels::Forced forced(SimdLevel::avx512);
        EXPECT_EQ(tobremak::activeSimdLevel(), tobremak::supportedSimdLevel());
    }
}

TEST(SimdSelector, MissingLevelFallsBackToTheNextLowerOne)
{
    const tobremak::SimdKernels<int()> onlyScalar{runScalar, nullptr, nullptr, nullptr};
    const tobremak::SimdKernels<int()> noAvx2{runScalar, runSse2, nullptr, runAvx512};
    for (SimdLevel level : levels::runnable()) {
        const levels::Forced forced(level);
        EXPECT_EQ(tobremak::selectSimdKernel(onlyScalar)(), 0);
        EXPECT_EQ(tobremak::selectSimdKernel(noAvx2)(),
                  level == SimdLevel::scalar ? 0 : (level == SimdLevel::avx512 ? 3 : 1));
    }
}

} // namespace
