// The default block convolution and the one routine installed for every linear filter of the
// process. The installed routine is an atomic pointer: a host may swap it while other threads
// filter, and each block runs wholly with the old or the new routine.
#include "fir/convolution.h"

#include <atomic>

namespace tobremak {

int defaultFIRRoutine(const double *coeffs, double *history, double *out, const double *in,
                      int length, int count, int pos)
{
    for (int i = 0; i < count; ++i) {
        history[pos] = in[i]; // read in[i] before out[i] is written, so in may equal out
        if (++pos == length) {
            pos = 0;
        }
        // history[pos] is now the oldest sample. This order of the sum is what makes any split of a
        // signal into blocks give the same bits.
        double sum = 0.0;
        int j = pos;
        for (int k = 1; k <= length; ++k) {
            sum = sum + history[j] * coeffs[length - k];
            if (++j == length) {
                j = 0;
            }
        }
        out[i] = sum;
    }
    return pos;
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
