// Rank filters (minimum, median, maximum) over the sliding window of a filter record.
#pragma once

#include <tobremak.h>

namespace tobremak {

// Runs count samples through a rank filter record (kinds 5-7): each sample enters the ring at
// history[pos], pos advances, and out[i] is the value at rankIndex of the window sorted ascending.
// The coefficient buffer holds that sorted window after every sample, as a full sort would leave it
// (up to the order of equal values and the sign of zeros; anything while a NaN is in the window).
// out: count doubles, written; in: count doubles, read (may equal out). count <= 0 does nothing.
// Allocates nothing.
void runRankFilter(TOBREMA_FIR &fir, double *out, const double *in, int count);

} // namespace tobremak
