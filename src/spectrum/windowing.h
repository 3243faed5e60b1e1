// The analyser's pass over the frame before the transform: the block loaded with its window.
#pragma once

namespace tobremak {

// frame[i] = in[i] * window[i] for i < min(count, size) and 0.0 * window[i] for the rest: the
// block cut or padded with zeros to the frame, then windowed. A count of 0 or less reads nothing.
// frame, window: size doubles; in: count doubles, read (may be the frame itself or overlap it).
void loadWindowed(double *frame, const double *window, int size, const double *in, int count);

} // namespace tobremak
