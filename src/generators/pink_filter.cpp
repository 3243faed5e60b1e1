// The pink filter's six sections in vector lanes: section k lives in lane k % lanes of
// vector k / lanes. Per sample every lane forms feedback x b, then w x input, then their sum, the
// operations of its section in the per-sample loop; b5's subtraction is the addition of
// w x -0.016898, which rounds to the negated product and so gives the same bits. The output sum
// reads the lanes one by one in the order b0 .. b5, then adds b6 and the direct path.
//
// The vector code uses the compiler's generic vector types, whose products and sums are separate,
// correctly rounded operations (the build never contracts them into fused multiply-adds). The
// scalar level runs the sections one lane wide; sse2, avx2 and neon run three two-lane vectors,
// which use every lane (four-lane vectors would leave two of eight empty and cost a cross-half
// extraction per lane read), avx2 with the shorter three-operand encoding; avx512 runs the avx2
// code.
#include "generators/pink_filter.h"

#include "frame/simd_dispatch.h"
#include "frame/simd_vectors.h"

namespace tobremak {

namespace {

using simd::kLanes;
using simd::Vector2;

constexpr int kSections = 6;

// Feedback and input factors of b0 .. b5; b5's input factor is negated so every lane adds.
constexpr double kFeedback[kSections] = {0.99886, 0.99332, 0.969, 0.8665, 0.55, -0.7616};
constexpr double kInput[kSections] = {0.0555179, 0.0750759, 0.153852,
                                      0.3104856, 0.5329522, -0.016898};
constexpr double kDirect = 0.5362;
constexpr double kDelayed = 0.115926;

// The sections' lanes with their factors, loaded from and stored back to the record's state.
template <class V> struct Sections {
    static_assert(kSections % kLanes<V> == 0);
    static constexpr int kVectors = kSections / kLanes<V>;
    V feedback[kVectors];
    V input[kVectors];
    V b[kVectors];

    [[gnu::always_inline]] inline explicit Sections(const double *state)
    {
        double lanes[kSections] = {state[0], state[1], state[2], state[3], state[4], state[5]};
        for (int v = 0; v < kVectors; ++v) {
            simd::load(feedback[v], kFeedback + v * kLanes<V>);
            simd::load(input[v], kInput + v * kLanes<V>);
            simd::load(b[v], lanes + v * kLanes<V>);
        }
    }

    [[gnu::always_inline]] inline void store(double *state) const
    {
        double lanes[kSections];
        for (int v = 0; v < kVectors; ++v) {
            simd::store(lanes + v * kLanes<V>, b[v]);
        }
        std::memcpy(state, lanes, sizeof(double) * kSections);
    }

    // b0 .. b5 move on by one input.
    [[gnu::always_inline]] inline void advance(double w)
    {
        V wide;
        simd::broadcast(wide, w);
        for (int v = 0; v < kVectors; ++v) {
            b[v] = feedback[v] * b[v] + wide * input[v];
        }
    }

    // b0 + b1 + .. + b5, left to right.
    [[gnu::always_inline]] inline double sum() const
    {
        double lanes[kSections];
        for (int v = 0; v < kVectors; ++v) {
            simd::store(lanes + v * kLanes<V>, b[v]);
        }
        double total = lanes[0] + lanes[1];
        for (int k = 2; k < kSections; ++k) {
            total = total + lanes[k];
        }
        return total;
    }
};

// One sample: the sections, then the output, then the delayed tap.
template <class V>
[[gnu::always_inline]] inline void filterOne(Sections<V> &sections, double &b6, double *out,
                                             double w)
{
    sections.advance(w);
    *out = (sections.sum() + b6) + w * kDirect;
    b6 = w * kDelayed;
}

template <class V>
[[gnu::always_inline]] inline void filterWith(double *state, double *out, const double *white,
                                              int count)
{
    Sections<V> sections(state);
    double b6 = state[6];
    for (int i = 0; i < count; ++i) {
        filterOne(sections, b6, out + i, white[i]);
    }
    sections.store(state);
    state[6] = b6;
}

// Two-lane vectors, two samples at a time: after the sections have advanced through both inputs,
// pairing the lanes of the two samples turns the two output sums into one sum of two-lane vectors,
// each lane adding the same values in the same order as its sample's own sum.
[[gnu::always_inline]] inline void filterPairs(double *state, double *out, const double *white,
                                               int count)
{
    Sections<Vector2> sections(state);
    double b6 = state[6];
    int i = 0;
    for (; i + 1 < count; i += 2) {
        const double w0 = white[i];
        const double w1 = white[i + 1];
        sections.advance(w0);
        const Vector2 first01 = sections.b[0];
        const Vector2 first23 = sections.b[1];
        const Vector2 first45 = sections.b[2];
        sections.advance(w1);
        const Vector2 &second01 = sections.b[0];
        const Vector2 &second23 = sections.b[1];
        const Vector2 &second45 = sections.b[2];
        const Vector2 inputs = {w0, w1};
        const Vector2 delayed = inputs * kDelayed;
        Vector2 total = Vector2{first01[0], second01[0]} + Vector2{first01[1], second01[1]};
        total = total + Vector2{first23[0], second23[0]};
        total = total + Vector2{first23[1], second23[1]};
        total = total + Vector2{first45[0], second45[0]};
        total = total + Vector2{first45[1], second45[1]};
        total = total + Vector2{b6, delayed[0]};
        total = total + inputs * kDirect;
        simd::store(out + i, total);
        b6 = delayed[1];
    }
    if (i < count) {
        filterOne(sections, b6, out + i, white[i]);
    }
    sections.store(state);
    state[6] = b6;
}

// One lane: the sample-by-sample form; two lanes and more: the pairs. Levels past four lanes run
// the four-lane level's build of the pairs (AVX2 on x86-64): wider vectors would leave lanes empty.
struct Filter {
    using Function = void(double *state, double *out, const double *white, int count);
    static constexpr SimdLevel kWidest = widestSimdLevelUpTo(4);
    template <SimdLevel level>
    [[gnu::always_inline]] static void run(double *state, double *out, const double *white,
                                           int count)
    {
        if constexpr (level == SimdLevel::scalar) {
            filterWith<double>(state, out, white, count);
        } else {
            filterPairs(state, out, white, count);
        }
    }
};

} // namespace

void runPinkFilter(double *state, double *out, const double *white, int count)
{
    if (count <= 0) {
        return;
    }
    dispatchSimd<Filter>(state, out, white, count);
}

} // namespace tobremak
