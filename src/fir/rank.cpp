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
// a branch, whatever the values. The buffer is sorted once at the end of the block, by the integer
// keys of the order, with a quicksort that does not branch on them.
#include "fir/rank.h"

#include "frame/simd_dispatch.h"
#include "frame/simd_vectors.h"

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

// The double whose key orderKey gives is key.
double fromOrderKey(std::uint64_t key)
{
    constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
    constexpr std::uint64_t kMinusInfinityKey = 0x000FFFFFFFFFFFFFu;
    const std::uint64_t flipped = key + kMinusInfinityKey;
    const std::uint64_t positive = std::uint64_t{0} - (flipped >> 63);
    const std::uint64_t bits = flipped ^ (positive & kSignBit) ^ ~positive;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The sort works on keys held in the bits of the buffer's slots.
std::uint64_t keyIn(const double *slot)
{
    std::uint64_t key;
    std::memcpy(&key, slot, sizeof key);
    return key;
}

void putKey(double *slot, std::uint64_t key)
{
    std::memcpy(slot, &key, sizeof key);
}

void swapKeys(double *a, double *b)
{
    const std::uint64_t key = keyIn(a);
    putKey(a, keyIn(b));
    putKey(b, key);
}

// The keys in two slots put in ascending order, without a branch.
void orderPair(double *a, double *b)
{
    const std::uint64_t x = keyIn(a);
    const std::uint64_t y = keyIn(b);
    const std::uint64_t swapped = (x ^ y) & (std::uint64_t{0} - static_cast<std::uint64_t>(y < x));
    putKey(a, x ^ swapped);
    putKey(b, y ^ swapped);
}

// Sorts a few keys: every key passed down the sorted ones before it by ordered pairs, all of them,
// so the work depends on n alone.
void sortFewKeys(double *keys, std::size_t n)
{
    for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t j = i; j > 0; --j) {
            orderPair(keys + j - 1, keys + j);
        }
    }
}

// Partitions keys[0 .. n) (n >= 3) around the median of its first, middle and last key and returns
// the pivot's final index: the keys before it are below it, those after it not. Each key is swapped
// into the lower part unconditionally and the part's end advances by the comparison, so no branch
// depends on the keys.
std::size_t partitionKeys(double *keys, std::size_t n)
{
    const std::size_t middle = n / 2;
    orderPair(keys, keys + middle);
    orderPair(keys + middle, keys + n - 1);
    orderPair(keys, keys + middle);
    swapKeys(keys + middle, keys + n - 1);
    const std::uint64_t pivot = keyIn(keys + n - 1);
    std::size_t lower = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::uint64_t key = keyIn(keys + i);
        putKey(keys + i, keyIn(keys + lower));
        putKey(keys + lower, key);
        lower += key < pivot ? 1 : 0;
    }
    swapKeys(keys + lower, keys + n - 1);
    return lower;
}

// Quicksort in place: the smaller part first by recursion, the larger in the loop, a few keys by
// ordered pairs; past depthLeft partitions the rest is sorted by the standard library, so that no
// input costs more than about n log n.
void sortKeys(double *keys, std::size_t n, int depthLeft)
{
    constexpr std::size_t kFew = 12;
    while (n > kFew) {
        if (depthLeft-- == 0) {
            std::sort(keys, keys + n,
                      [](const double &a, const double &b) { return keyIn(&a) < keyIn(&b); });
            return;
        }
        const std::size_t pivot = partitionKeys(keys, n);
        const std::size_t above = n - pivot - 1;
        if (pivot < above) {
            sortKeys(keys, pivot, depthLeft);
            keys += pivot + 1;
            n = above;
        } else {
            sortKeys(keys + pivot + 1, above, depthLeft);
            n = pivot;
        }
    }
    sortFewKeys(keys, n);
}

} // namespace

// Copies the window into the coefficient buffer and sorts it: the keys of the window's values are
// sorted in the buffer's slots and turned back into the values. One key per bit pattern, so the
// buffer is the one any sort by the order leaves.
void sortWindow(const TOBREMA_FIR &fir)
{
    const std::size_t length = static_cast<std::size_t>(fir.length);
    double *const slots = fir.coeffs;
    for (std::size_t k = 0; k < length; ++k) {
        putKey(slots + k, orderKey(fir.history[k]));
    }
    int depth = 0;
    for (std::size_t n = length; n > 1; n /= 2) {
        depth += 2;
    }
    sortKeys(slots, length, depth);
    for (std::size_t k = 0; k < length; ++k) {
        slots[k] = fromOrderKey(keyIn(slots + k));
    }
}

namespace {

// The comparisons of the extremes, on one sample at a time, in two forms with one result: plain
// C++ with all-ones or all-zeros masks over the bits, and the first lane of a vector (the second
// lane is unused), whose comparisons give masks and whose select is a blend. Both compare values as
// doubles (zeros of either sign alike) and select and combine bits without a branch.
struct PlainLane {
    using Value = double;
    using Mask = std::uint64_t;
    static Value load(const double *p) { return *p; }
    static void store(double *p, Value v) { *p = v; }
    static Mask lessEqual(Value a, Value b) { return maskOf(a <= b); }
    static Mask equal(Value a, Value b) { return maskOf(a == b); }
    static Mask isNaN(Value a) { return maskOf(a != a); }
    static Value select(Mask mask, Value ifSet, Value ifClear)
    {
        return fromBits((bitsOf(ifSet) & mask) | (bitsOf(ifClear) & ~mask));
    }
    // a's bits ANDed with b's where the mask is clear (all ones where it is set), or ORed with them
    // where it is set.
    static Value andUnless(Value a, Value b, Mask mask)
    {
        return fromBits(bitsOf(a) & (bitsOf(b) | mask));
    }
    static Value orWhere(Value a, Value b, Mask mask)
    {
        return fromBits(bitsOf(a) | (bitsOf(b) & mask));
    }
    static Mask notEqual(Value a, Value b) { return maskOf(a != b); }

  private:
    static Mask maskOf(bool b) { return std::uint64_t{0} - static_cast<std::uint64_t>(b); }
    static std::uint64_t bitsOf(Value v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits;
    }
    static Value fromBits(std::uint64_t bits)
    {
        Value v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

struct VectorLane {
    using Value = simd::Vector2;
    using Mask = std::int64_t __attribute__((vector_size(16)));
    [[gnu::always_inline]] static Value load(const double *p) { return Value{*p, 0.0}; }
    [[gnu::always_inline]] static void store(double *p, Value v) { *p = v[0]; }
    [[gnu::always_inline]] static Mask lessEqual(Value a, Value b) { return a <= b; }
    [[gnu::always_inline]] static Mask equal(Value a, Value b) { return a == b; }
    [[gnu::always_inline]] static Mask isNaN(Value a) { return a != a; }
    [[gnu::always_inline]] static Value select(Mask mask, Value ifSet, Value ifClear)
    {
        return mask ? ifSet : ifClear;
    }
    [[gnu::always_inline]] static Value andUnless(Value a, Value b, Mask mask)
    {
        return (Value)((Mask)a & ((Mask)b | mask));
    }
    [[gnu::always_inline]] static Value orWhere(Value a, Value b, Mask mask)
    {
        return (Value)((Mask)a | ((Mask)b & mask));
    }
    [[gnu::always_inline]] static Mask notEqual(Value a, Value b) { return a != b; }
};

// The extreme's order: numbers by value with -0.0 below +0.0, as in the median's sorted window; a
// NaN more extreme than every number for the maximum, less extreme than every number for the
// minimum, and no NaN more extreme than another. Of equally extreme samples the filters output the
// newest (equal numbers are equal in every bit, so that matters only for NaNs).
template <class Lane, bool isMaximum> struct ExtremeOrder {
    using Value = typename Lane::Value;
    using Mask = typename Lane::Mask;

    // All ones where the newer sample is at least as extreme as the older, zeros of either sign
    // alike.
    [[gnu::always_inline]] static Mask newerHolds(Value newer, Value older)
    {
        if (isMaximum) {
            return Lane::lessEqual(older, newer) | Lane::isNaN(newer);
        }
        return Lane::lessEqual(newer, older) | Lane::isNaN(older);
    }
    // The more extreme of two samples, the newer one on a tie. Two numbers that compare equal
    // differ in their bits only when they are the two zeros: the AND of their bits is then +0.0,
    // the greater, and their OR -0.0, the smaller, and for equal bits either is the value itself.
    // On a tie the newer one is chosen, so the choice combined with the older one's bits where the
    // two compare equal is the answer.
    [[gnu::always_inline]] static Value pick(Value older, Value newer)
    {
        const Value chosen = Lane::select(newerHolds(newer, older), newer, older);
        if (isMaximum) {
            return Lane::andUnless(chosen, older, Lane::notEqual(older, newer));
        }
        return Lane::orWhere(chosen, older, Lane::equal(older, newer));
    }
};

// Sweeps history[low .. high) from the top down: suffix[slot] = the extreme of history[slot] and of
// everything after it, extreme holding that of everything after history[high - 1]. Two samples a
// step, each pair's extreme found aside, so that the chain from step to step is one comparison per
// two samples (the choice of the newest most extreme sample does not depend on the grouping).
template <class Lane, bool isMaximum>
[[gnu::always_inline]] inline void sweepDown(const double *history, double *suffix, std::size_t low,
                                             std::size_t high, typename Lane::Value &extreme)
{
    using Order = ExtremeOrder<Lane, isMaximum>;
    std::size_t slot = high;
    for (; slot >= low + 2; slot -= 2) {
        const typename Lane::Value newer = Lane::load(history + slot - 1);
        const typename Lane::Value older = Lane::load(history + slot - 2);
        Lane::store(suffix + slot - 1, Order::pick(newer, extreme));
        extreme = Order::pick(Order::pick(older, newer), extreme);
        Lane::store(suffix + slot - 2, extreme);
    }
    if (slot > low) {
        extreme = Order::pick(Lane::load(history + low), extreme);
        Lane::store(suffix + low, extreme);
    }
}

// suffix[slot] = the extreme of the ring's samples from history[slot] up to the newest, counted
// in age from history[oldest]: a sweep from the newest sample back to the oldest.
template <class Lane, bool isMaximum>
[[gnu::always_inline]] inline void sweepSuffixes(const double *history, double *suffix,
                                                 std::size_t oldest, std::size_t length)
{
    const std::size_t newest = oldest == 0 ? length - 1 : oldest - 1;
    typename Lane::Value extreme = Lane::load(history + newest);
    sweepDown<Lane, isMaximum>(history, suffix, 0, oldest, extreme);
    sweepDown<Lane, isMaximum>(history, suffix, oldest, length, extreme);
}

// The lowest or the highest rank, over stretches of `length` samples that start where the block
// does, the ring being the stretch before the first. A window ending at offset t of a stretch is
// the end of the previous stretch from offset t + 1 on, whose extreme a sweep backwards left in the
// coefficient buffer, and the start of this stretch up to t, whose extreme runs along with the
// samples, two a step as in the sweep; the output is the more extreme of the two, the newer one on
// a tie. The buffer gets the sorted window at the end of the block.
template <class Lane, bool isMaximum>
[[gnu::always_inline]] inline void runExtremeWith(TOBREMA_FIR &fir, double *out, const double *in,
                                                  int count)
{
    using Order = ExtremeOrder<Lane, isMaximum>;
    using Value = typename Lane::Value;
    const std::size_t length = static_cast<std::size_t>(fir.length);
    const std::size_t total = static_cast<std::size_t>(count);
    double *const history = fir.history;
    double *const suffix = fir.coeffs;
    const std::size_t start = static_cast<std::size_t>(fir.pos); // each stretch starts in this slot
    sweepSuffixes<Lane, isMaximum>(history, suffix, start, length);
    std::size_t slot = start;
    const auto advance = [&slot, length] {
        if (++slot == length) {
            slot = 0;
        }
    };
    for (std::size_t done = 0; done < total;) {
        const std::size_t stretch = std::min(total - done, length);
        const double *const source = in + done;
        double *const target = out + done;
        Value recent = Lane::load(source);
        // Every offset but the last of a whole stretch meets the previous stretch's suffix. Both
        // samples of a step are read before either output is written, so in may equal out.
        const std::size_t end = std::min(stretch, length - 1);
        std::size_t t = 0;
        for (; t + 1 < end; t += 2) {
            const Value first = Lane::load(source + t);
            const Value second = Lane::load(source + t + 1);
            Lane::store(history + slot, first);
            advance();
            const Value firstSuffix = Lane::load(suffix + slot);
            Lane::store(history + slot, second);
            advance();
            const Value secondSuffix = Lane::load(suffix + slot);
            const Value afterFirst = Order::pick(recent, first);
            recent = Order::pick(recent, Order::pick(first, second));
            Lane::store(target + t, Order::pick(firstSuffix, afterFirst));
            Lane::store(target + t + 1, Order::pick(secondSuffix, recent));
        }
        if (t < end) {
            const Value entering = Lane::load(source + t);
            Lane::store(history + slot, entering);
            advance();
            recent = Order::pick(recent, entering);
            Lane::store(target + t, Order::pick(Lane::load(suffix + slot), recent));
        }
        if (stretch == length) {
            // The window is this stretch alone.
            const Value entering = Lane::load(source + length - 1);
            Lane::store(history + slot, entering);
            advance();
            recent = Order::pick(recent, entering);
            Lane::store(target + length - 1, recent);
            if (done + length < total) {
                sweepSuffixes<Lane, isMaximum>(history, suffix, start, length);
            }
        }
        done += stretch;
    }
    fir.pos = static_cast<int>(slot);
    sortWindow(fir);
}

// The plain form at scalar, the first lane of a two-lane vector at every other level; levels past
// four lanes run the four-lane level's build (AVX2 on x86-64), as one lane gains nothing from wider
// registers.
template <bool isMaximum> struct Extreme {
    using Function = void(TOBREMA_FIR &fir, double *out, const double *in, int count);
    static constexpr SimdLevel kWidest = widestSimdLevelUpTo(4);
    template <SimdLevel level>
    [[gnu::always_inline]] static void run(TOBREMA_FIR &fir, double *out, const double *in,
                                           int count)
    {
        if constexpr (level == SimdLevel::scalar) {
            runExtremeWith<PlainLane, isMaximum>(fir, out, in, count);
        } else {
            runExtremeWith<VectorLane, isMaximum>(fir, out, in, count);
        }
    }
};

template <bool isMaximum>
void runExtreme(TOBREMA_FIR &fir, double *out, const double *in, int count)
{
    dispatchSimd<Extreme<isMaximum>>(fir, out, in, count);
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
