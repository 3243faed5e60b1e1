// The FIR filter record. Linear kinds hand each block to the installed convolution routine; rank
// kinds keep the window sorted in the coefficient buffer; anything else (a released record) writes
// silence without touching the buffers.
#include "fir/fir.h"

#include "fir/convolution.h"
#include "fir/kernel.h"
#include "fir/kinds.h"
#include "fir/rank.h"
#include "fir/routine.h"
#include "frame/buffer.h"

#include <tobremak.h>

namespace tobremak {
namespace {

// The checks in their fixed order; each rejects only when its comparison is true, so NaN passes.
int checkParameters(double sampleRate, int length, int kind, double freq1, double freq2,
                    int windowType, double windowParam)
{
    if (windowType != TOBREMA_WINDOW_CUBIC && windowType != TOBREMA_WINDOW_SINC) {
        return TOBREMA_ERR_WINDOW_TYPE;
    }
    if (windowParam <= 0.0) {
        return TOBREMA_ERR_WINDOW_PARAM;
    }
    if (sampleRate <= 1.0) {
        return TOBREMA_ERR_SAMPLE_RATE;
    }
    if (length < 2) {
        return TOBREMA_ERR_LENGTH;
    }
    if (!isLinearKind(kind) && !isRankKind(kind)) {
        return TOBREMA_ERR_KIND;
    }
    const double nyquist = 0.5 * sampleRate;
    if (kind == TOBREMA_LOWPASS || kind == TOBREMA_HIGHPASS) {
        if (freq1 < 1.0 || freq1 >= nyquist) {
            return TOBREMA_ERR_FREQUENCY;
        }
    } else if (kind == TOBREMA_BANDPASS || kind == TOBREMA_BANDSTOP) {
        if (freq1 < 1.0 || freq2 < 1.0 || freq1 > freq2 || freq2 >= nyquist) {
            return TOBREMA_ERR_FREQUENCY;
        }
    }
    return TOBREMA_OK;
}

// The write position an installed routine returned, taken into 0 .. length - 1 by the modular step
// of the default routine, so a routine that returns anything else shifts the stream but never
// sends the next block outside the ring. The remainder of a negative value is negative in C++ and
// is moved up by one length.
int ringPosition(int returned, int length)
{
    const int wrapped = returned % length;
    return wrapped < 0 ? wrapped + length : wrapped;
}

// A linear kind's block through the routine, its returned position taken into the ring.
void convolveRecord(TOBREMA_FIR &fir, TOBREMA_FIRRoutine routine, double *out, const double *in,
                    int count)
{
    fir.pos = ringPosition(routine(fir.coeffs, fir.history, out, in, fir.length, count, fir.pos),
                           fir.length);
}

// The output of a record that filters nothing (released, or of no kind).
void writeSilence(double *out, int count)
{
    for (int i = 0; i < count; ++i) {
        out[i] = 0.0;
    }
}

} // namespace

int initFilter(TOBREMA_FIR *fir, double sampleRate, int length, int kind, double freq1,
               double freq2, int windowType, double windowParam)
{
    if (fir == nullptr) {
        return TOBREMA_ERR_NULL_RECORD;
    }
    const int status =
        checkParameters(sampleRate, length, kind, freq1, freq2, windowType, windowParam);
    if (status != TOBREMA_OK) {
        return status;
    }
    // Both buffers are made before the record is touched, so a failure leaves it as it was.
    SampleBuffer history(length);
    if (!history) {
        return TOBREMA_ERR_NO_MEMORY;
    }
    SampleBuffer coeffs(length);
    if (!coeffs) {
        return TOBREMA_ERR_NO_MEMORY;
    }

    if (kind == TOBREMA_LOWPASS || kind == TOBREMA_HIGHPASS) {
        fir->freq1 = freq1;
        fir->freq2 = 0.0;
    } else if (kind == TOBREMA_BANDPASS || kind == TOBREMA_BANDSTOP) {
        fir->freq1 = freq1;
        fir->freq2 = freq2;
    } else if (kind == TOBREMA_MINIMUM) {
        fir->rankIndexDesc = length - 1;
        fir->rankIndex = 0;
    } else if (kind == TOBREMA_MEDIAN) {
        fir->rankIndexDesc = length / 2; // the upper middle value for even lengths
        fir->rankIndex = length / 2;
    } else { // TOBREMA_MAXIMUM
        fir->rankIndexDesc = 0;
        fir->rankIndex = length - 1;
    }
    fir->kind = kind;
    fir->sampleRate = sampleRate;
    fir->length = length;
    fir->pos = 0;
    fir->reserved = 0;
    fir->history = history.release();
    fir->coeffs = coeffs.release();
    if (isLinearKind(kind)) {
        designFIRKernel(fir->coeffs, length, fir->sampleRate, fir->freq1, fir->freq2, kind,
                        windowType, windowParam);
    }
    return TOBREMA_OK;
}

void filterBlock(TOBREMA_FIR &fir, TOBREMA_FIRRoutine routine, double *out, const double *in,
                 int count)
{
    if (isLinearKind(fir.kind)) {
        convolveRecord(fir, routine, out, in, count);
    } else if (isRankKind(fir.kind)) {
        runRankFilter(fir, out, in, count);
    } else {
        writeSilence(out, count);
    }
}

void filterLinearBlock(TOBREMA_FIR &fir, TOBREMA_FIRRoutine routine, double *out, const double *in,
                       int count)
{
    if (fir.kind == TOBREMA_RELEASED) {
        writeSilence(out, count);
        return;
    }
    convolveRecord(fir, routine, out, in, count);
}

void feedBlock(TOBREMA_FIR &fir, TOBREMA_FIRRoutine routine, double *out, const double *in,
               int count)
{
    if (routine == defaultFIRRoutine && fir.kind != TOBREMA_RELEASED) {
        // The ring takes the block's samples exactly where the convolution would have stored them.
        if (count > 0) {
            fir.pos = storeBlock(fir.history, in, fir.length, count, fir.pos);
        }
        return;
    }
    filterLinearBlock(fir, routine, out, in, count);
}

void releaseFilter(TOBREMA_FIR &fir)
{
    if (fir.coeffs != nullptr) {
        freeSamples(fir.coeffs);
        fir.coeffs = nullptr;
    }
    if (fir.history != nullptr) {
        freeSamples(fir.history);
        fir.history = nullptr;
    }
    fir.kind = TOBREMA_RELEASED;
}

} // namespace tobremak

extern "C" int TOBREMA_initFIR(TOBREMA_FIR *fir, double sampleRate, int length, int kind,
                               double freq1, double freq2, int windowType, double windowParam)
{
    return tobremak::initFilter(fir, sampleRate, length, kind, freq1, freq2, windowType,
                                windowParam);
}

extern "C" void TOBREMA_doFIR(TOBREMA_FIR *fir, double *out, const double *in, int count)
{
    if (fir == nullptr) {
        return;
    }
    // One read of the installed routine per block: the whole block runs with it.
    tobremak::filterBlock(*fir, tobremak::installedFIRRoutine(), out, in, count);
}

extern "C" void TOBREMA_doneFIR(TOBREMA_FIR *fir)
{
    if (fir == nullptr) {
        return;
    }
    tobremak::releaseFilter(*fir);
}
