// Paul Kellet's refined pink-noise filter over a block of white inputs, its six first-order
// sections run side by side in vector lanes.
//
// For each input w, in order: b0 .. b5 each become feedback x b + w x input factor (b5 subtracts
// its product), then the output is b0 + b1 + b2 + b3 + b4 + b5 + b6 + w x 0.5362 summed left to
// right with b6 still the previous sample's, then b6 = w x 0.115926. The six recurrences do not
// depend on each other, so one vector holds several of them and every lane performs exactly the
// product, product and sum of its section; the output sum then reads the lanes in the fixed order.
// Every bit of the outputs and of the state is that of the per-sample loop.
#pragma once

namespace tobremak {

// state: the seven values b0 .. b6, read and written; out: count doubles, written; white: count
// doubles, read (may equal out). A count of 0 or less touches nothing.
void runPinkFilter(double *state, double *out, const double *white, int count);

} // namespace tobremak
