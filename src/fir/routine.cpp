// The default block convolution and the one routine installed for every linear filter of the
// process. The installed routine is an atomic pointer: a host may swap it while other threads
// filter, and each block runs wholly with the old or the new routine.
#include "fir/routine.h"

#include "fir/convolution.h"

#include <atomic>

namespace tobremak {

int defaultFIRRoutine(const double *coeffs, double *history, double *out, const double *in,
                      int length, int count, int pos)
{
    // The tiled convolution of convolution.h: bit for bit the direct form over the ring.
    return convolveBlock(coeffs, history, out, in, length, count, pos);
}

namespace {

// Constant-initialised: it holds the default before any code of the process runs.
constinit std::atomic<TOBREMA_FIRRoutine> installedRoutine{defaultFIRRoutine};

} // namespace

TOBREMA_FIRRoutine installedFIRRoutine()
{
    return installedRoutine.load(std::memory_order_acquire);
}

} // namespace tobremak

extern "C" void TOBREMA_setFIRRoutine(TOBREMA_FIRRoutine routine)
{
    tobremak::installedRoutine.store(routine != nullptr ? routine : tobremak::defaultFIRRoutine,
                                     std::memory_order_release);
}
