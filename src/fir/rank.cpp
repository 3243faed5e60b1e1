// Rank filters. The median keeps the window sorted ascending in the coefficient buffer from one
// sample to the next, and from one block to the next: the place of the value leaving the window and
// that of the value entering it are found by binary search, and the values between the two move one
// place, so a sample costs two searches and one short move instead of a sort of the whole window.
// The order is total over all doubles: numbers ascending with -0.0 before +0.0, then every NaN
// (ordered by its bits), so a NaN takes its place like any number and a window holding NaNs costs
// what any other window costs. Values of equal place are equal in every bit, so the buffer is a
// function of the window alone, and so is the sign of a zero output, however the signal is cut into
// blocks. For a window without NaN the buffer is the one a full sort leaves, up to the order of
// equal values and the sign of zeros (which compare equal), so the output value is the same.
//
// The minimum and the maximum need no order of the whole window during a block: a queue of the
// samples that can still become the extreme gives them in constant time per sample (amortised), and
// the buffer is sorted once at the end of the block. In the queue a NaN is less extreme than every
// number for the minimum and more extreme than every number for the maximum, so NaNs too cost one
// step each.
#include "fir/rank.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tobremak {
namespace {

// The key of the window's order, as an unsigned integer. Ordering the bits with negative values
// flipped whole and positive ones with the sign bit set gives the IEEE total order: -NaN, -inf ..
// -0.0, +0.0 .. +inf, +NaN. Subtracting the key of -inf there moves the negative NaNs, which wrap
// around, after the positive ones, so every NaN comes after +inf. One key per bit pattern.
std::uint64_t orderKey(double x)
{
    constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
    constexpr std::uint64_t kMinusInfinityKey = 0x000FFFFFFFFFFFFFu;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint64_t negative = std::uint64_t{0} - (bits >> 63);
    return (bits ^ (negative | kSignBit)) - kMinusInfinityKey;
}

bool before(double a, double b)
{
    return orderKey(a) < orderKey(b);
}

// Index of the first value of sorted[0 .. n) that is not before v; n >= 1. The halving has no
// branch, so its cost does not depend on how well the next comparison could be guessed.
std::size_t lowerBound(const double *sorted, std::size_t n, double v)
{
    const double *base = sorted;
    while (n > 1) {
        const std::size_t half = n / 2;
        base = before(base[half], v) ? base + half : base;
        n -= half;
    }
    return static_cast<std::size_t>(base - sorted) + (before(*base, v) ? 1 : 0);
}

// Index of the first value of sorted[0 .. n) that v is before; n >= 1.
std::size_t upperBound(const double *sorted, std::size_t n, double v)
{
    const double *base = sorted;
    while (n > 1) {
        const std::size_t half = n / 2;
        base = !before(v, base[half]) ? base + half : base;
        n -= half;
    }
    return static_cast<std::size_t>(base - sorted) + (!before(v, *base) ? 1 : 0);
}

// Replaces one value equal to leaving in sorted[0 .. n) by entering, keeping the order, and returns
// true. Returns false, having moved nothing, when the buffer cannot be the sorted window because
// leaving is not where the search puts it (or the two searches cross): whatever the buffer holds,
// no index leaves 0 .. n - 1.
bool replaceInOrder(double *sorted, std::size_t n, double leaving, double entering)
{
    if (before(leaving, entering)) {
        // The last copy of leaving goes; the values after it that are below entering move down.
        const std::size_t end = upperBound(sorted, n, leaving);
        const std::size_t to = lowerBound(sorted, n, entering);
        if (end == 0 || orderKey(sorted[end - 1]) != orderKey(leaving) || to < end) {
            return false;
        }
        const std::size_t from = end - 1;
        std::memmove(sorted + from, sorted + from + 1, sizeof(double) * (to - from - 1));
        sorted[to - 1] = entering;
    } else if (before(entering, leaving)) {
        // The first copy of leaving goes; the values before it that are above entering move up.
        const std::size_t from = lowerBound(sorted, n, leaving);
        const std::size_t to = upperBound(sorted, n, entering);
        if (from == n || orderKey(sorted[from]) != orderKey(leaving) || to > from) {
            return false;
        }
        std::memmove(sorted + to + 1, sorted + to, sizeof(double) * (from - to));
        sorted[to] = entering;
    }
    // Otherwise the two are the same value, bit for bit, and the buffer already holds it.
    return true;
}

// Copies the window into the coefficient buffer and sorts it.
void sortWindow(const TOBREMA_FIR &fir)
{
    const std::size_t length = static_cast<std::size_t>(fir.length);
    std::memcpy(fir.coeffs, fir.history, sizeof(double) * length);
    std::sort(fir.coeffs, fir.coeffs + length, before);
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
    // Numbers by value (zeros of either sign alike, so the newest of equal extremes is kept); a NaN
    // after every number for the minimum and before every number for the maximum, and no NaN more
    // extreme than another, so the queue holds at most the newest NaN.
    static bool moreExtreme(double a, double b)
    {
        if (isMaximum) {
            return a > b || (std::isnan(a) && !std::isnan(b));
        }
        return a < b || (!std::isnan(a) && std::isnan(b));
    }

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

// Any rank: the sorted window, updated sample by sample. The buffer holds the sorted window from
// the set-up (all zeros) on, so each block goes on from where the last one left it.
void runSorted(TOBREMA_FIR &fir, double *out, const double *in, int count)
{
    const int length = fir.length;
    const std::size_t windowLength = static_cast<std::size_t>(length);
    double *const history = fir.history;
    double *const sorted = fir.coeffs;
    const int rankIndex = fir.rankIndex;
    int pos = fir.pos;
    for (int i = 0; i < count; ++i) {
        const double entering = in[i]; // read before out[i] is written, so in may equal out
        const double leaving = history[pos];
        history[pos] = entering;
        if (++pos == length) {
            pos = 0;
        }
        if (!replaceInOrder(sorted, windowLength, leaving, entering)) {
            sortWindow(fir); // the buffer was written from outside: the window sorted afresh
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
    ExtremeQueue<isMaximum> queue(fir.coeffs, history, static_cast<std::size_t>(length));
    int pos = fir.pos;
    queue.rebuild(static_cast<std::size_t>(pos));
    for (int i = 0; i < count; ++i) {
        const double entering = in[i]; // read before out[i] is written, so in may equal out
        queue.leave(static_cast<std::size_t>(pos));
        history[pos] = entering;
        queue.push(static_cast<std::size_t>(pos));
        if (++pos == length) {
            pos = 0;
        }
        out[i] = history[queue.front()];
    }
    fir.pos = pos;
    sortWindow(fir);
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
