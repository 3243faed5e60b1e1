// Radix-2 decimation-in-time fast Hartley transform, in place, arranged for speed without changing
// a bit of any output.
//
// The algorithm: put the input into bit-reversed order, then combine blocks of length 2, 4, 8, ...
// up to N. The first two stages multiply only by 0 and 1; every later stage of half-length L takes
// one cos and one sin of pi/L and walks its twiddles (ck, sk), k = 1 .. L/2, by a rotation
// recurrence that restarts in every block. Only the order between dependent operations fixes the
// bits, so:
//
// - Every block of a stage meets the same twiddles. They are formed once per stage, exactly as the
//   recurrence forms them. The stages inside a cached chunk keep all of theirs at hand; a larger
//   stage takes them a run of kTwiddleRun at a time, each run serving every block, the next run
//   being formed while the butterflies of the current one go through the first block.
// - Within a block the butterflies of different k touch different elements, so one vector does
//   consecutive k, a lane each; the partners at b+L-k and b+2L-k are read and written
//   lane-reversed. The last vector holds k = L/2, whose two pairs are one element each; its stores
//   go in the order of the step-by-step writes, so the later one wins as it does there.
// - Bit reversal goes tile by tile. With an index split into its top three bits a, its middle
//   bits m and its low three bits c, the 8 x 8 tile of middle bits m and the one of reverse(m)
//   trade places transposed; the blocks of 2, 4 and 8 are combined on the way, while the tile is in
//   registers.
// - The stages whose blocks fit in 2^kDepthFirstLog2 elements run one such chunk after another
//   while it is in the first-level cache, two stages at a time: butterfly k of stage L in both
//   halves of a block of 4L makes exactly the inputs of butterflies k and L-k of stage 2L, so the
//   four run in registers. The larger stages then sweep the whole array one by one.
//
// Products and sums stay separate, correctly rounded operations (the build never contracts them
// into fused multiply-adds), so each lane computes exactly what the step-by-step loop computes for
// its k.
//
// The pieces: hartley_lanes.h (lane helpers), hartley_twiddles.h (the rotation recurrence),
// hartley_butterfly.h, hartley_bit_reversal.h (tiled bit reversal with the blocks of 8),
// hartley_stages.h (single and paired stages) and hartley_schedule.h (the order of the stages,
// which can also read a windowed block and hand the last stage's outputs to the analyser's bins).
// This file compiles one routine per instruction-set level from them and selects one per call.
#include "spectrum/hartley.h"

#include "frame/simd_dispatch.h"
#include "frame/simd_vectors.h"
#include "spectrum/hartley_bit_reversal.h"
#include "spectrum/hartley_schedule.h"

namespace tobremak {
namespace {

using hartley::kTileLog2;
using hartley::smallTransform;
using hartley::transform;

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
