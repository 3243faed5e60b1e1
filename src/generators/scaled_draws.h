// The noise generators' block draw: the stream's next values, scaled and shifted, several generator
// steps at a time in vector lanes.
#pragma once

#include "frame/random.h"

namespace tobremak {

// Writes out[i] = r * scale - shift for the stream's next count values r, in order, a NaN as the
// canonical NaN (frame/canonical_nan.h), and moves the stream past them; a count of 0 or less
// writes and draws nothing. out: count doubles, written. The values and every bit of the results
// are those of the per-value loop `out[i] = static_cast<double>(stream.next()) * scale - shift`:
// the block runs several generator steps ahead in parallel vector lanes (a jump of many steps is
// one multiply and one add), and each product and difference is a separate, correctly rounded
// operation.
void drawScaled(RandomStream &stream, double *out, int count, double scale, double shift);

} // namespace tobremak
