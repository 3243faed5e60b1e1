// The FIR filter record: set-up, block processing and release of all seven kinds.
#pragma once

namespace tobremak {

// Orders two doubles for qsort: -1 when *a < *b, +1 when *a > *b, otherwise 0 (equal values,
// +0.0 against -0.0, and any comparison with a NaN). a, b point to doubles.
int compareDoubles(const void *a, const void *b);

} // namespace tobremak
