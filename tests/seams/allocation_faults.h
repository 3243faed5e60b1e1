// Allocation failure on demand, for tests and fuzz targets. Part of the test-only object library
// tobremak_test_seams, whose allocateSamples and freeSamples take the place of the library's.
#pragma once

namespace tobremak::testing {

// Per thread: the next `successes` allocations of this thread succeed and every one after them
// fails; a negative value (the default) lets all succeed.
void failAllocationsAfter(int successes);

} // namespace tobremak::testing
