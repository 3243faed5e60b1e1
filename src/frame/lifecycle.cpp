#include "frame/lifecycle.h"

#include "frame/random.h"

#include <ctime>

namespace tobremak {

unsigned libraryInitTerm(void * /*moduleHandle*/, unsigned terminating)
{
    if (terminating == 0) {
        // The C++ runtime and the static data start before this runs; the library has no static
        // objects of its own to construct. Seed the random source from the calendar clock.
        seedRandomFromClock(std::time(nullptr));
    }
    // Unloading has nothing of the library's own to finalise.
    return 1;
}

namespace {

// The loader runs these once per process, when the shared library is loaded and unloaded.
__attribute__((constructor)) void onLoad() { libraryInitTerm(nullptr, 0); }
__attribute__((destructor)) void onUnload() { libraryInitTerm(nullptr, 1); }

} // namespace
} // namespace tobremak
