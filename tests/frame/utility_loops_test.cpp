/*
 * Compares the vectorised block loops with plain scalar loops, bit for bit, at each
 * instruction-set level this machine can run. A table pairs each fast loop with its plain one
 * under a common signature, and one test walks the table over lengths, overlaps and gains. Both
 * loops start from equal copies of the data, and whole buffers are compared, margins included.
 */
#include "frame/utility_loops.h"

#include "reference/plain_canonical_nan.h"
#include "support/same_bits.h"
#include "support/simd_levels.h"
#include "support/special_values.h"
#include "support/split_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using support::expectSameBits;

using Loop = void (*)(double *out, const double *in, int count, double gain);

// The fast loop is the code under test and the plain one defines the right answer, also for
// overlapping blocks.
struct Kind {
    const char *name;
    Loop fast;
    Loop plain;
};

const Kind kKinds[] = {
    {"scale",
     [](double *out, const double *in, int count, double gain) {
         tobremak::scaleBlock(gain, out, in, count);
     },
     [](double *out, const double *in, int count, double gain) {
         for (int i = 0; i < count; ++i) {
             out[i] = reference::canonical(gain * in[i]);
         }
     }},
    {"reverse",
     [](double *out, const double *in, int count, double) {
         tobremak::reverseBlock(out, in, count);
     },
     [](double *out, const double *in, int count, double) {
         for (int i = 0; i < count; ++i) {
             // The order matters in place: {1, 2, 3} becomes {3, 2, 3}, because the last step
             // reads the first element after it was overwritten. The fast loop must give that
             // result too.
             out[i] = in[count - 1 - i];
         }
     }},
    {"half wave",
     [](double *out, const double *in, int count, double) {
         tobremak::halfWaveBlock(out, in, count);
     },
     [](double *out, const double *in, int count, double) {
         for (int i = 0; i < count; ++i) {
             out[i] = in[i] < 0.0 ? 0.0 : in[i];
         }
     }},
    {"full wave",
     [](double *out, const double *in, int count, double) {
         tobremak::fullWaveBlock(out, in, count);
     },
     [](double *out, const double *in, int count, double) {
         for (int i = 0; i < count; ++i) {
             out[i] = std::fabs(in[i]);
         }
     }},
};

// Every loop at every level against its plain loop: lengths around every vector and unrolled
// width, special values among random ones, special gains, and the output apart from the input,
// the input itself and overlapping it either way (where the plain loop's order decides).
TEST(UtilityLoops, EverySimdLevelMatchesThePlainLoopsBitForBit)
{
    std::mt19937_64 engine(31);
    const double gains[] = {0.7, -1.0, 0.0, -0.0, 1e300, 1e-310, special::machineNaN()};
    for (tobremak::SimdLevel level : levels::runnable()) {
        SCOPED_TRACE(tobremak::simdLevelName(level));
        const levels::Forced forced(level);
        // Without this check, a level that was not really forced would pass by testing another
        // level again.
        ASSERT_EQ(tobremak::activeSimdLevel(), level);
        // Starts again at each level, so all levels meet the same pairing of gain, length and
        // offset.
        int trial = 0;
        for (const Kind &kind : kKinds) {
            SCOPED_TRACE(kind.name);
            for (int count : {-1, 0, 1, 3, 7, 8, 15, 16, 17, 33, 4099}) {
                for (int offset : {-1000, 0, 1, -3}) { // -1000: a separate block
                    SCOPED_TRACE(count);
                    SCOPED_TRACE(offset);
                    // Seven gains rotate over the trials: trial 6 takes the NaN and trial 7 is
                    // back at 0.7. Each loop kind has 44 trials, so it meets all of them.
                    const double gain = gains[trial % std::size(gains)];
                    // Only the machine's NaN where a NaN gain meets NaN inputs.
                    special::Values draw(engine, std::isnan(gain) ? gain : special::trialNaN(trial),
                                         10.0);
                    ++trial;
                    // A count of -1 must act as an empty block, but the buffer still needs a size
                    // that is not negative.
                    const int length = count > 0 ? count : 0;
                    // Leaves 8 samples before the output and 8 after it. An offset of -3 reads
                    // from index 5 and an offset of 1 reads one past the block, both inside the
                    // buffer.
                    std::vector<double> start(static_cast<std::size_t>(length) + 16);
                    for (double &v : start) {
                        v = draw();
                    }
                    std::vector<double> separate = start;
                    std::vector<double> buffer = start;
                    std::vector<double> expected = start;
                    std::vector<double> expectedSeparate = start;
                    // The output at index 8; the input there too, apart, or shifted.
                    double *out = buffer.data() + 8;
                    double *expectedOut = expected.data() + 8;
                    // With an offset of -3 the plain loop reads its own results from the fourth
                    // sample on: in[3] is out[0]. A vector that loaded four inputs at once would
                    // see the old value.
                    const double *in = offset == -1000 ? separate.data() + 8 : out + offset;
                    const double *expectedIn =
                        offset == -1000 ? expectedSeparate.data() + 8 : expectedOut + offset;
                    kind.fast(out, in, count, gain);
                    kind.plain(expectedOut, expectedIn, count, gain);
                    // Covers the margins as well, so a vector store that runs past either end of
                    // the block fails.
                    expectSameBits(buffer, expected);
                }
            }
        }
    }
}

} // namespace
