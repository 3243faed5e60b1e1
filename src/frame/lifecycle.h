// Load and unload steps of the library.
#pragma once

namespace tobremak {

// terminating is 0 when a process loads the library and nonzero when it unloads it. The load step
// seeds the random source from the clock; the unload step has nothing of the library's own to
// finalise. Always returns 1.
unsigned libraryInitTerm(unsigned terminating);

} // namespace tobremak
