// Counts the heap allocations of the calling thread. The test program that links
// allocation_counter.cpp replaces malloc and its relatives with wrappers around the C library's own
// allocator that count while a thread has counting switched on.
#pragma once

namespace allocations {

// Starts counting this thread's allocations from zero.
void startCounting();

// Stops counting and returns the number of allocations since startCounting.
long stopCounting();

} // namespace allocations
