// The Hartley transform of a block: one routine per instruction-set level compiled from the
// template of hartley_transform.h and selected per call, and the sizes below one tile of the bit
// reversal, which run element by element.
#include "spectrum/hartley.h"

#include "frame/simd_dispatch.h"
#include "frame/simd_vectors.h"
#include "spectrum/hartley_transform.h"

#include <cstddef>

namespace tobremak {
namespace {

using hartley::advanceRotation;
using hartley::kTile;
using hartley::kTileLog2;
using hartley::reverseBits;
using hartley::Rotation;
using hartley::stage;
using hartley::startRotation;
using hartley::transform;

// Transforms below one tile (N < 64), one element at a time.
void smallTransform(double *data, int size, int log2Size)
{
    for (int i = 0; i < size; ++i) {
        const auto j = static_cast<int>(reverseBits(i, log2Size));
        if (i < j) {
            const double x = data[i];
            data[i] = data[j];
            data[j] = x;
        }
    }
    for (int i = 0; i <= size - 2; i += 2) {
        const double x0 = data[i];
        const double x1 = data[i + 1];
        data[i] = x0 + x1;
        data[i + 1] = x0 - x1;
    }
    if (log2Size <= 1) {
        return;
    }
    for (int i = 0; i <= size - 4; i += 4) {
        const double x0 = data[i];
        const double x1 = data[i + 1];
        const double x2 = data[i + 2];
        const double x3 = data[i + 3];
        data[i] = x0 + x2;
        data[i + 1] = x1 + x3;
        data[i + 2] = x0 - x2;
        data[i + 3] = x1 - x3;
    }
    constexpr int largestHalf = kTile * kTile / 4;
    double ck[largestHalf];
    double sk[largestHalf];
    for (int s = 2; s < log2Size; ++s) {
        const std::ptrdiff_t half = std::ptrdiff_t{1} << s;
        Rotation rotation = startRotation(size, log2Size, s);
        advanceRotation(rotation, ck, sk, half / 2);
        stage<double>(data, size, half, ck, sk);
    }
}

// Every level has code of its own; the stages at eight lanes keep their twiddle runs at four.
struct Transform {
    using Function = void(double *data, int size, int log2Size);
    static constexpr SimdLevel kWidest = kWidestSimdLevel;
    template <SimdLevel level>
    [[gnu::always_inline]] static void run(double *data, int size, int log2Size)
    {
        using Wide = SimdVector<level>;
        using Narrow = SimdVector<level <= widestSimdLevelUpTo(4) ? level : widestSimdLevelUpTo(4)>;
        transform<Wide, Narrow>(data, size, log2Size);
    }
};

} // namespace

void fhtTransform(double *data, int size, int log2Size)
{
    if (log2Size < 2 * kTileLog2) {
        smallTransform(data, size, log2Size);
        return;
    }
    dispatchSimd<Transform>(data, size, log2Size);
}

} // namespace tobremak
