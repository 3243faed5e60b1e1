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
// The minimum and the maximum need no order of the whole window during a block. The signal is cut
// into stretches of one window length; every window is the end of one stretch and the start of the
// next, so its extreme is the more extreme of a running extreme from the stretch's start and one
// swept backwards from the previous stretch's end: a few comparisons per sample, selected without
// a branch, whatever the values. The buffer is sorted once at the end of the block.
#include "fir/rank.h"

#include <algorithm>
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

// Of two values, with mask all ones or all zeros: the first where it is set. No branch.
std::uint64_t select(std::uint64_t mask, std::uint64_t ifSet, std::uint64_t ifClear)
{
    return (ifSet & mask) | (ifClear & ~mask);
}

// The extreme's order as a signed integer: numbers by value with both zeros alike, and every NaN
// just above +inf (the most extreme value for the maximum, the least for the minimum, so no NaN
// is more extreme than another). Keys tie exactly where values compare equal or both are NaN; of
// tied values the filters output the newest. Computed without a branch, so NaNs cost what numbers
// cost.
std::int64_t extremeKey(std::uint64_t bits)
{
    constexpr std::uint64_t kMagnitude = 0x7FFFFFFFFFFFFFFFu;
    constexpr std::uint64_t kInfinity = 0x7FF0000000000000u;
    const std::uint64_t magnitude = bits & kMagnitude;
    const std::uint64_t negative = std::uint64_t{0} - (bits >> 63);
    const std::uint64_t nan = std::uint64_t{0} - static_cast<std::uint64_t>(magnitude > kInfinity);
    const std::uint64_t number = (magnitude ^ negative) - negative; // -0.0 and +0.0 both 0
    return static_cast<std::int64_t>(select(nan, kInfinity + 1, number));
}

std::uint64_t bitsOf(double x)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

double fromBits(std::uint64_t bits)
{
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

template <bool isMaximum> bool beats(std::int64_t a, std::int64_t b)
{
    return isMaximum ? a > b : a < b;
}

// The extreme of a run of samples, as its key and its bits; empty at first, with a key beyond every
// sample's, so that every sample beats it.
template <bool isMaximum> struct Extreme {
    std::int64_t key = isMaximum ? INT64_MIN : INT64_MAX;
    std::uint64_t bits = 0;

    // Takes x when it is at least as extreme: x is newer than every sample held so far.
    void takeNewer(std::uint64_t x)
    {
        const std::int64_t k = extremeKey(x);
        take(!beats<isMaximum>(key, k), k, x);
    }
    // Takes x only when it is more extreme: x is older than every sample held so far.
    void takeOlder(std::uint64_t x)
    {
        const std::int64_t k = extremeKey(x);
        take(beats<isMaximum>(k, key), k, x);
    }

  private:
    void take(bool taken, std::int64_t k, std::uint64_t x)
    {
        const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(taken);
        key = static_cast<std::int64_t>(
            select(mask, static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(key)));
        bits = select(mask, x, bits);
    }
};

// suffix[slot] = the extreme of the ring's samples from history[slot] up to the newest, counted
// in age from history[oldest]: a sweep from the newest sample back to the oldest.
template <bool isMaximum>
void sweepSuffixes(const double *history, double *suffix, std::size_t oldest, std::size_t length)
{
    Extreme<isMaximum> extreme;
    for (std::size_t slot = oldest; slot-- > 0;) {
        extreme.takeOlder(bitsOf(history[slot]));
        suffix[slot] = fromBits(extreme.bits);
    }
    for (std::size_t slot = length; slot-- > oldest;) {
        extreme.takeOlder(bitsOf(history[slot]));
        suffix[slot] = fromBits(extreme.bits);
    }
}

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

// The lowest or the highest rank, over stretches of `length` samples that start where the block
// does, the ring being the stretch before the first. A window ending at offset t of a stretch is
// the end of the previous stretch from offset t + 1 on, whose extreme a sweep backwards left in the
// coefficient buffer, and the start of this stretch up to t, whose extreme runs along with the
// samples; the output is the more extreme of the two, the newer one on a tie. The buffer gets the
// sorted window at the end of the block.
template <bool isMaximum>
void runExtreme(TOBREMA_FIR &fir, double *out, const double *in, int count)
{
    const std::size_t length = static_cast<std::size_t>(fir.length);
    const std::size_t total = static_cast<std::size_t>(count);
    double *const history = fir.history;
    double *const suffix = fir.coeffs;
    const std::size_t start = static_cast<std::size_t>(fir.pos); // each stretch starts in this slot
    sweepSuffixes<isMaximum>(history, suffix, start, length);
    std::size_t slot = start;
    for (std::size_t done = 0; done < total;) {
        const std::size_t stretch = std::min(total - done, length);
        const double *const source = in + done;
        double *const target = out + done;
        Extreme<isMaximum> recent;
        // Every offset but the last of a whole stretch meets the previous stretch's suffix.
        for (std::size_t t = 0, end = std::min(stretch, length - 1); t < end; ++t) {
            const double entering =
                source[t]; // read before target[t] is written, so in may equal out
            history[slot] = entering;
            recent.takeNewer(bitsOf(entering));
            if (++slot == length) {
                slot = 0;
            }
            const std::uint64_t older = bitsOf(suffix[slot]);
            const bool olderWins = beats<isMaximum>(extremeKey(older), recent.key);
            target[t] = fromBits(select(std::uint64_t{0} - static_cast<std::uint64_t>(olderWins),
                                        older, recent.bits));
        }
        if (stretch == length) {
            // The window is this stretch alone.
            history[slot] = source[length - 1];
            recent.takeNewer(bitsOf(source[length - 1]));
            if (++slot == length) {
                slot = 0;
            }
            target[length - 1] = fromBits(recent.bits);
            if (done + length < total) {
                sweepSuffixes<isMaximum>(history, suffix, start, length);
            }
        }
        done += stretch;
    }
    fir.pos = static_cast<int>(slot);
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
