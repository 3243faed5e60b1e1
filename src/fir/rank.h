// Rank filters (minimum, median, maximum) over the sliding window of a filter record.
#pragma once

#include <tobremak.h>

namespace tobremak {

// Runs count samples through a rank filter record (kinds 5-7): each sample enters the ring at
// history[pos], pos advances, and out[i] is the value at rankIndex of the window sorted ascending,
// -0.0 before +0.0 and NaNs after every number. After every block the coefficient buffer holds that
// sorted window, as a full sort would leave it (up to the order of equal values and the sign of
// zeros, and with the NaNs in an order of their own); the median goes on from it in the next block,
// so nothing but this routine may write it while the record is active. The cost of a sample is
// bounded whatever the values, but for the median it is not fixed: its two binary searches take
// about log2 length steps each, while its move shifts the values that lie between the leaving and
// the entering value's places, from none to length - 1 of them. The minimum and the maximum do the
// same comparisons and selects for every sample, and sort the window at the end of a block in at
// most about length log2 length steps. NaNs cost what numbers cost.
// out: count doubles, written; in: count doubles, read (may equal out). count <= 0 does nothing.
// Allocates nothing.
void runRankFilter(TOBREMA_FIR &fir, double *out, const double *in, int count);

// Copies the window history[0 .. length) into the coefficient buffer and sorts it by the rank
// filters' order, as every block leaves it: for a record whose history was written from outside.
// Allocates nothing.
void sortWindow(const TOBREMA_FIR &fir);

} // namespace tobremak
