#include "frame/lifecycle.h"

#include "frame/random.h"

#include <ctime>

namespace tobremak {

unsigned libraryInitTerm(unsigned terminating)
{
    if (terminating == 0) {
        // The C++ runtime and the static data start before this runs; the library has no static
        // objects of its own to construct. Seed the random source from the calendar clock.
        seedRandomFromClock(std::time(nullptr));
    }
    return 1;
}

namespace {

// The loader runs this once per process, when the shared library is loaded. Unloading has nothing
// to do, so no hook is registered for it.
__attribute__((constructor)) void onLoad()
{
    libraryInitTerm(0);
}

} // namespace
} // namespace tobremak
