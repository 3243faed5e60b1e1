// Load and unload steps of the library, run by the loader's hooks of the shared library.
#pragma once

namespace tobremak {

// moduleHandle is unused; terminating is 0 when a process loads the library and nonzero when it
// unloads it. The load step seeds the random source from the clock. Always returns 1.
unsigned libraryInitTerm(void *moduleHandle, unsigned terminating);

} // namespace tobremak
