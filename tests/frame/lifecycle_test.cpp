/*
 * Checks the version text and the load and unload hook, which returns 1 for any reason code tried
 * and must not disturb the shared random source.
 */
#include "frame/lifecycle.h"
#include "frame/random.h"

#include <tobremak.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(Version, SameConstantTextEveryCall)
{
    const char *first = TOBREMA_VersionStrK();
    EXPECT_STREQ(first, "1.0.0");
    // Compares pointers, not text: each call returns the same storage.
    EXPECT_EQ(TOBREMA_VersionStrK(), first);
}

TEST(Lifecycle, LoadAndUnloadReportSuccess)
{
    EXPECT_EQ(tobremak::libraryInitTerm(0), 1u);
    EXPECT_EQ(tobremak::libraryInitTerm(1), 1u);
    EXPECT_EQ(tobremak::libraryInitTerm(0xffffffffu), 1u);
}

TEST(Lifecycle, UnloadLeavesTheRandomSourceAlone)
{
    tobremak::seedRandom(5);
    // Computed from a separate stream, so the shared source is still untouched.
    const int expected = tobremak::RandomStream(5).next();
    tobremak::libraryInitTerm(1);
    EXPECT_EQ(tobremak::takeRandom(1).next(), expected);
}

} // namespace
