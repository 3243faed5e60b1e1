// Rank filters. The coefficient buffer keeps the window sorted ascending from one sample to the
// next: the place of the value leaving the window and that of the value entering it are found by
// binary search, and the values between the two move one place, so a sample costs two searches and
// one short move instead of a sort of the whole window. That leaves the buffer a full sort would
// leave, up to the order of equal values and the sign of zeros (which compare equal), so the output
// value is the same.
//
// A NaN has no place in an order. While one is in the window every sample sorts the whole window
// afresh, NaNs last, and once the last NaN has left the order is rebuilt. The order is also rebuilt
// from the history at the start of every block, so nothing the caller or an earlier block left in the
// buffer can reach the output.
#include "fir/rank.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace tobremak {
namespace {

// Index of the first value of sorted[0 .. n) that is not less than v; n >= 1. The halving has no
// branch, so its cost does not depend on how well the next comparison could be guessed.
std::size_t lowerBound(const double *sorted, std::size_t n, double v)
{
    const double *base = sorted;
    while (n > 1) {
        const std::size_t half = n / 2;
        base = base[half] < v ? base + half : base;
        n -= half;
    }
    return static_cast<std::size_t>(base - sorted) + (*base < v ? 1 : 0);
}

// Index of the first value of sorted[0 .. n) that is greater than v; n >= 1.
std::size_t upperBound(const double *sorted, std::size_t n, double v)
{
    const double *base = sorted;
    while (n > 1) {
        const std::size_t half = n / 2;
        base = base[half] <= v ? base + half : base;
        n -= half;
    }
    return static_cast<std::size_t>(base - sorted) + (*base <= v ? 1 : 0);
}

// Replaces one value equal to leaving in sorted[0 .. n) by entering, keeping the order. Neither is
// NaN, and leaving is in the buffer.
void replaceInOrder(double *sorted, std::size_t n, double leaving, double entering)
{
    if (entering > leaving) {
        // The last copy of leaving goes; the values after it that are below entering move down.
        const std::size_t from = upperBound(sorted, n, leaving) - 1;
        const std::size_t to = lowerBound(sorted, n, entering);
        std::memmove(sorted + from, sorted + from + 1, sizeof(double) * (to - from - 1));
        sorted[to - 1] = entering;
    } else if (entering < leaving) {
        // The first copy of leaving goes; the values before it that are above entering move up.
        const std::size_t from = lowerBound(sorted, n, leaving);
        const std::size_t to = upperBound(sorted, n, entering);
        std::memmove(sorted + to + 1, sorted + to, sizeof(double) * (from - to));
        sorted[to] = entering;
    }
    // Otherwise the values are equal and the buffer already holds one (a zero may keep its other
    // sign).
}

// NaNs after every number: a strict weak order over all doubles, so the sort stays well defined.
bool numberFirst(double a, double b)
{
    return a < b || (std::isnan(b) && !std::isnan(a));
}

// Copies the window into the coefficient buffer and sorts it.
void sortWindow(const TOBREMA_FIR &fir, bool holdsNaN)
{
    const std::size_t length = static_cast<std::size_t>(fir.length);
    std::memcpy(fir.coeffs, fir.history, sizeof(double) * length);
    if (holdsNaN) {
        std::sort(fir.coeffs, fir.coeffs + length, numberFirst);
    } else {
        std::sort(fir.coeffs, fir.coeffs + length);
    }
}

int countNaNs(const double *values, int count)
{
    int nans = 0;
    for (int i = 0; i < count; ++i) {
        nans += std::isnan(values[i]) ? 1 : 0;
    }
    return nans;
}

} // namespace

void runRankFilter(TOBREMA_FIR &fir, double *out, const double *in, int count)
{
    if (count <= 0) {
        return;
    }
    const int length = fir.length;
    const std::size_t windowLength = static_cast<std::size_t>(length);
    double *const history = fir.history;
    double *const sorted = fir.coeffs;
    const int rankIndex = fir.rankIndex;
    int pos = fir.pos;
    int nans = countNaNs(history, length);
    if (nans == 0) {
        sortWindow(fir, false);
    }
    for (int i = 0; i < count; ++i) {
        const double entering = in[i]; // read before out[i] is written, so in may equal out
        const double leaving = history[pos];
        history[pos] = entering;
        if (++pos == length) {
            pos = 0;
        }
        if (nans == 0 && !std::isnan(entering)) {
            replaceInOrder(sorted, windowLength, leaving, entering);
        } else {
            nans += (std::isnan(entering) ? 1 : 0) - (std::isnan(leaving) ? 1 : 0);
            sortWindow(fir, nans > 0);
        }
        out[i] = sorted[rankIndex];
    }
    fir.pos = pos;
}

} // namespace tobremak
