// The test build's sample allocator: the library's, with a per-thread count of the allocations left
// before the injected failures begin.
#include "seams/allocation_faults.h"

#include "frame/buffer.h"

#include <cstdlib>

namespace tobremak {
namespace {

// Per thread, so a test that injects failures cannot disturb another thread's allocations.
thread_local int allocationsBeforeFailure = -1;

} // namespace

double *allocateSamples(int count)
{
    if (allocationsBeforeFailure == 0) {
        return nullptr;
    }
    if (allocationsBeforeFailure > 0) {
        --allocationsBeforeFailure;
    }
    return static_cast<double *>(std::calloc(static_cast<std::size_t>(count), sizeof(double)));
}

void freeSamples(double *buffer)
{
    std::free(buffer);
}

namespace testing {

void failAllocationsAfter(int successes)
{
    allocationsBeforeFailure = successes;
}

} // namespace testing
} // namespace tobremak
