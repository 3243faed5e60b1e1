// Rank filters. The median keeps the window sorted ascending in the coefficient buffer from one
// sample to the next: the place of the value leaving the window and that of the value entering it
// are found by binary search, and the values between the two move one place, so a sample costs two
// searches and one short move instead of a sort of the whole window. That leaves the buffer a full
// sort would leave, up to the order of equal values and the sign of zeros (which compare equal), so
// the output value is the same. The minimum and the maximum need no order of the whole window
// during a block: a queue of the samples that can still become the extreme gives them in constant
// time per sample (amortised), and the buffer is sorted once at the end of the block.
//
// A NaN has no place in an order. While one is in the window every sample sorts the whole window
// afresh, NaNs last, and once the last NaN has left the order (or the queue) is rebuilt. Both are
// also built afresh from the history at the start of every block, so nothing the caller or an
// earlier block left in the buffer can reach the output.
#include "fir/rank.h"

#include "fir/fir.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// The ascending order of the window: that of compareDoubles for numbers, with NaNs after every
// number, so it is a strict weak order over all doubles and the sort stays well defined.
bool sortsBefore(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) {
        return !std::isnan(a) && std::isnan(b);
    }
    return compareDoubles(&a, &b) < 0;
}

// Copies the window into the coefficient buffer and sorts it.
void sortWindow(const TOBREMA_FIR &fir)
{
    const std::size_t length = static_cast<std::size_t>(fir.length);
    std::memcpy(fir.coeffs, fir.history, sizeof(double) * length);
    std::sort(fir.coeffs, fir.coeffs + length, sortsBefore);
}

int countNaNs(const double *values, int count)
{
    int nans = 0;
    for (int i = 0; i < count; ++i) {
        nans += std::isnan(values[i]) ? 1 : 0;
    }
    return nans;
}

// Ring positions, oldest first, of the samples that can still become the extreme of the window:
// each is strictly more extreme than every sample after it, since a later sample at least as
// extreme outlasts it. The front is the extreme of the whole window. The queue lives in the
// coefficient buffer, a position in the bits of each slot, as a ring of `length` slots: it never
// holds more entries than the window has samples.
template <bool isMaximum> class ExtremeQueue {
  public:
    ExtremeQueue(double *slots, const double *history, std::size_t length)
        : slots_(slots), history_(history), length_(length)
    {
    }

    // Refills the queue from the whole window, whose oldest sample is at history[oldest].
    void rebuild(std::size_t oldest)
    {
        head_ = 0;
        size_ = 0;
        for (std::size_t k = 0, p = oldest; k < length_; ++k) {
            push(p);
            if (++p == length_) {
                p = 0;
            }
        }
    }

    // Before the oldest sample, at history[oldest], is overwritten.
    void leave(std::size_t oldest)
    {
        if (size_ > 0 && front() == oldest) {
            head_ = head_ + 1 == length_ ? 0 : head_ + 1;
            --size_;
        }
    }

    // After the newest sample has been stored at history[newest].
    void push(std::size_t newest)
    {
        const double value = history_[newest];
        while (size_ > 0 && !moreExtreme(history_[load(at(size_ - 1))], value)) {
            --size_;
        }
        store(at(size_), newest);
        ++size_;
    }

    std::size_t front() const { return load(head_); }

  private:
    static bool moreExtreme(double a, double b) { return isMaximum ? a > b : a < b; }

    std::size_t at(std::size_t k) const
    {
        const std::size_t slot = head_ + k;
        return slot >= length_ ? slot - length_ : slot;
    }
    void store(std::size_t slot, std::size_t position)
    {
        const std::uint64_t bits = position;
        std::memcpy(slots_ + slot, &bits, sizeof bits);
    }
    std::size_t load(std::size_t slot) const
    {
        std::uint64_t bits;
        std::memcpy(&bits, slots_ + slot, sizeof bits);
        return static_cast<std::size_t>(bits);
    }

    double *slots_;
    const double *history_;
    std::size_t length_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// Any rank: the sorted window, updated sample by sample.
void runSorted(TOBREMA_FIR &fir, double *out, const double *in, int count)
{
    const int length = fir.length;
    const std::size_t windowLength = static_cast<std::size_t>(length);
    double *const history = fir.history;
    double *const sorted = fir.coeffs;
    const int rankIndex = fir.rankIndex;
    int pos = fir.pos;
    int nans = countNaNs(history, length);
    if (nans == 0) {
        sortWindow(fir);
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
            sortWindow(fir);
        }
        out[i] = sorted[rankIndex];
    }
    fir.pos = pos;
}

// The lowest or the highest rank: the queue during the block, the sorted window at its end.
template <bool isMaximum>
void runExtreme(TOBREMA_FIR &fir, double *out, const double *in, int count)
{
    const int length = fir.length;
    double *const history = fir.history;
    const int rankIndex = fir.rankIndex;
    ExtremeQueue<isMaximum> queue(fir.coeffs, history, static_cast<std::size_t>(length));
    int pos = fir.pos;
    int nans = countNaNs(history, length);
    if (nans == 0) {
        queue.rebuild(static_cast<std::size_t>(pos));
    }
    for (int i = 0; i < count; ++i) {
        const double entering = in[i]; // read before out[i] is written, so in may equal out
        const double leaving = history[pos];
        if (nans == 0 && !std::isnan(entering)) {
            queue.leave(static_cast<std::size_t>(pos));
            history[pos] = entering;
            queue.push(static_cast<std::size_t>(pos));
            if (++pos == length) {
                pos = 0;
            }
            out[i] = history[queue.front()];
            continue;
        }
        history[pos] = entering;
        if (++pos == length) {
            pos = 0;
        }
        nans += (std::isnan(entering) ? 1 : 0) - (std::isnan(leaving) ? 1 : 0);
        if (nans > 0) {
            sortWindow(fir);
            out[i] = fir.coeffs[rankIndex];
        } else {
            queue.rebuild(static_cast<std::size_t>(pos));
            out[i] = history[queue.front()];
        }
    }
    fir.pos = pos;
    if (nans == 0) {
        sortWindow(fir);
    }
}

} // namespace

void runRankFilter(TOBREMA_FIR &fir, double *out, const double *in, int count)
{
    if (count <= 0) {
        return;
    }
    if (fir.rankIndex == 0) {
        runExtreme<false>(fir, out, in, count);
    } else if (fir.rankIndex == fir.length - 1) {
        runExtreme<true>(fir, out, in, count);
    } else {
        runSorted(fir, out, in, count);
    }
}

} // namespace tobremak
