// The analyser's first pass: the block loaded into the frame with its window, in vector lanes.
// Each element is one product, the sample's by its window value, so every level gives the bits of
// the plain loop.
#include "spectrum/windowing.h"

#include "frame/simd_dispatch.h"
#include "frame/simd_vectors.h"

#include <cstring>

namespace tobremak {

namespace {

using simd::kLanes;

template <class V>
[[gnu::always_inline]] inline void loadWindowedWith(double *frame, const double *window, int size,
                                                    const double *in, int count)
{
    constexpr int lanes = kLanes<V>;
    const int loaded = count <= 0 ? 0 : (count < size ? count : size);
    const double *source = in;
    if (in != frame && blocksOverlap(frame, in, loaded)) {
        // A block that overlaps the frame elsewhere than at its start is moved in first.
        std::memmove(frame, in, sizeof(double) * static_cast<std::size_t>(loaded));
        source = frame;
    }
    int i = 0;
    for (; i + lanes <= loaded; i += lanes) {
        V x;
        V w;
        simd::load(x, source + i);
        simd::load(w, window + i);
        x = x * w;
        simd::store(frame + i, x);
    }
    for (; i < loaded; ++i) {
        frame[i] = source[i] * window[i];
    }
    // The padding: 0.0 times the window, which is 0.0 of the window's sign (or NaN).
    V zero;
    simd::broadcast(zero, 0.0);
    for (; i + lanes <= size; i += lanes) {
        V w;
        simd::load(w, window + i);
        w = zero * w;
        simd::store(frame + i, w);
    }
    for (; i < size; ++i) {
        frame[i] = 0.0 * window[i];
    }
}

// Levels past four lanes run the four-lane level's code (AVX2 on x86-64).
struct LoadWindowed {
    using Function = void(double *frame, const double *window, int size, const double *in,
                          int count);
    static constexpr SimdLevel kWidest = widestSimdLevelUpTo(4);
    template <SimdLevel level>
    [[gnu::always_inline]] static void run(double *frame, const double *window, int size,
                                           const double *in, int count)
    {
        loadWindowedWith<SimdVector<level>>(frame, window, size, in, count);
    }
};

} // namespace

void loadWindowed(double *frame, const double *window, int size, const double *in, int count)
{
    dispatchSimd<LoadWindowed>(frame, window, size, in, count);
}

} // namespace tobremak
