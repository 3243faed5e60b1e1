// The FIR filter record's set-up, block processing and release, for all seven kinds. The exported
// TOBREMA_initFIR, TOBREMA_doFIR and TOBREMA_doneFIR are thin shells over these; the equaliser and
// the automatic designs call them directly.
#pragma once

#include <tobremak.h>

namespace tobremak {

// Checks the parameters in their fixed order and sets up the record; the status of
// TOBREMA_initFIR. A failure leaves every byte of the record as it was.
int initFilter(TOBREMA_FIR *fir, double sampleRate, int length, int kind, double freq1,
               double freq2, int windowType, double windowParam);

// One block through the record: linear kinds through `routine` (the installed one, read once by
// the caller), rank kinds through the sorted window, any other kind (released) writes silence.
// out: count doubles, written; in: count doubles, read.
void filterBlock(TOBREMA_FIR &fir, TOBREMA_FIRRoutine routine, double *out, const double *in,
                 int count);

// The same for a record of a linear kind or a released one (an equaliser's bands): a linear kind
// through `routine`, a released record writes silence.
// out: count doubles, written; in: count doubles, read.
void filterLinearBlock(TOBREMA_FIR &fir, TOBREMA_FIRRoutine routine, double *out, const double *in,
                       int count);

// Feeds a block to a record of a linear kind or a released one whose output the caller discards,
// leaving the record as filterLinearBlock with `routine` would. When `routine` is the default
// convolution and the record is not released, only the ring takes the block and out is not
// touched; otherwise the block is filtered, and out is overwritten with the result.
// out: count doubles, written or untouched; in: count doubles, read.
void feedBlock(TOBREMA_FIR &fir, TOBREMA_FIRRoutine routine, double *out, const double *in,
               int count);

// Frees both buffers, nulls their pointers and marks the record released (kind -1).
void releaseFilter(TOBREMA_FIR &fir);

} // namespace tobremak
