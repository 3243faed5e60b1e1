// The FIR filter record: set-up, block processing and release of all seven kinds.
#pragma once

namespace tobremak {

// The plain comparison of two window values, in qsort's form: -1 when *a < *b, +1 when *a > *b,
// otherwise 0 (equal values, +0.0 against -0.0, and any comparison with a NaN). a, b point to
// doubles. The rank filters sort by a refinement of it (rank.cpp): the same order of numbers, with
// -0.0 before +0.0 and NaNs last, so that the order is total and a window's sorted buffer does not
// depend on where blocks begin.
int compareDoubles(const void *a, const void *b);

} // namespace tobremak
