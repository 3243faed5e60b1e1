// The library's own sample allocator (src/frame/buffer.cpp), linked here in place of the test
// seams' failing one that every other test program uses.
#include "frame/buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using tobremak::allocateSamples;
using tobremak::freeSamples;

// Buffers come back zero-filled also where freed memory is handed out again: a record's state and
// history start from zeros.
TEST(LibraryAllocator, BuffersAreZeroFilledEvenWhenMemoryIsReused)
{
    for (int count : {1, 7, 4096, 1 << 20}) {
        SCOPED_TRACE(count);
        double *dirty = allocateSamples(count);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xa5, sizeof(double) * static_cast<std::size_t>(count));
        freeSamples(dirty);
        double *buffer = allocateSamples(count);
        ASSERT_NE(buffer, nullptr);
        int nonZero = 0;
        for (int i = 0; i < count; ++i) {
            nonZero += buffer[i] != 0.0 || std::signbit(buffer[i]);
        }
        EXPECT_EQ(nonZero, 0);
        freeSamples(buffer);
    }
    freeSamples(nullptr);
}

} // namespace
