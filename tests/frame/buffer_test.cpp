/*
 * Checks sample buffers under the test allocator, which can be told to fail after a number of
 * successes: zero filling, null on failure, and the handover of ownership out of the scoped
 * buffer.
 */
#include "frame/buffer.h"
#include "seams/allocation_faults.h"

#include <gtest/gtest.h>

namespace {

using tobremak::allocateSamples;
using tobremak::freeSamples;
using tobremak::SampleBuffer;
namespace fault = tobremak::testing;

TEST(SampleBuffers, AreZeroFilled)
{
    SampleBuffer buffer(1000);
    ASSERT_TRUE(buffer);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(buffer.get()[i], 0.0);
    }
}

TEST(SampleBuffers, InjectedFailureAfterSomeSuccesses)
{
    // Two calls succeed and the third returns null.
    fault::failAllocationsAfter(2);
    double *first = allocateSamples(4);
    double *second = allocateSamples(4);
    double *third = allocateSamples(4);
    // A negative count turns the injection off again, so the later allocation succeeds.
    fault::failAllocationsAfter(-1);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    freeSamples(first);
    freeSamples(second);
    // Third is null here, and freeing null must be harmless.
    freeSamples(third);
    double *again = allocateSamples(4);
    EXPECT_NE(again, nullptr);
    freeSamples(again);
}

TEST(SampleBuffers, ReleaseHandsOwnershipOver)
{
    double *kept = nullptr;
    {
        SampleBuffer buffer(8);
        kept = buffer.release();
        EXPECT_EQ(buffer.get(), nullptr);
    }
    ASSERT_NE(kept, nullptr);
    kept[7] = 1.0; // still owned by us, not freed by the destructor
    freeSamples(kept);
}

} // namespace
