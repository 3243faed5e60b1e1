// The FHT spectrum analyser: each block is loaded into the frame (zero-padded or cut to N),
// windowed, Hartley-transformed in place, turned into N/2 magnitudes scaled as |DFT| / N,
// optionally taken to dB against the level of a calibration tone, and folded into a running mean.
// The passes before and after the transform run in vector lanes (windowing.h, bins.h); from 1024
// points on the bins come out of the transform's last stage.
#include "spectrum/analyser.h"

#include "frame/angles.h"
#include "frame/buffer.h"
#include "frame/utilities.h"
#include "spectrum/bins.h"
#include "spectrum/hartley.h"
#include "spectrum/hartley_transform.h"
#include "spectrum/kaiser.h"
#include "spectrum/windowing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace tobremak {
namespace {

// From 2^10 points on the bins come out of the transform's last stage: those transforms have
// stages beyond the cached chunks, whose last stage hands its outputs to the bins.
constexpr int kLastStageBinsLog2 = 10;
static_assert(hartley::hasLargeStages(kLastStageBinsLog2) &&
                  !hartley::hasLargeStages(kLastStageBinsLog2 - 1),
              "the bins come from the last stage exactly where the transform has large stages");

// The level that reads 0 dB: the magnitude in bin N/4 of a sine of amplitude refAmplitude at a
// quarter of the sample rate, through the record's window and the path of every block. Uses the
// frame as its work space.
double calibrate(const TOBREMA_FHT &fht, double refAmplitude)
{
    const int size = fht.size;
    const double dt = 1.0 / fht.sampleRate;
    // The bin N/4 is an integer (N is a power of two of at least 32), so size / 4 is exact.
    const int bin = size / 4;
    const double omega =
        ((fht.sampleRate * kTwoPi) * static_cast<double>(bin)) / static_cast<double>(size);
    double t = 0.0;
    for (int k = 0; k < size; ++k) {
        fht.frame[k] = std::sin(omega * t) * refAmplitude;
        t = t + dt; // time by repeated addition, not k * dt
    }
    analyseBlock(fht, fht.frame, size, false, 1.0, nullptr, 0.0); // magnitudes only
    return fht.frame[bin];
}

} // namespace

bool binsFromLastStage(int log2Size)
{
    return log2Size >= kLastStageBinsLog2;
}

void analyseBlock(const TOBREMA_FHT &fht, const double *in, int count, bool inDB, double refLevel,
                  double *accumulator, double blocks)
{
    double *frame = fht.frame;
    const int size = fht.size;
    // Load and window in one pass (or, for a full block, in the transform's bit reversal); then the
    // magnitudes, dB (no guard: a zero magnitude gives -inf, a zero reference level no finite
    // value) and the plain arithmetic mean of every spectrum since the last restart, each block
    // weighing the same.
    const bool lastStage = binsFromLastStage(fht.log2Size);
    const bool readByTransform = lastStage && readsWholeBlock(frame, size, fht.log2Size, in, count);
    if (!readByTransform) {
        loadWindowed(frame, fht.window, size, in, count);
    }
    if (!lastStage) {
        fhtTransform(frame, size, fht.log2Size);
        spectrumStep(frame, size, inDB, refLevel, accumulator, blocks);
        return;
    }
    const double *source = readByTransform ? in : nullptr; // null: the frame, loaded and windowed
    if (inDB) {
        windowedDecibelSpectrum(frame, fht.window, size, fht.log2Size, source, refLevel,
                                accumulator, blocks);
    } else {
        windowedLinearSpectrum(frame, fht.window, size, fht.log2Size, source, accumulator, blocks);
    }
}

} // namespace tobremak

extern "C" int TOBREMA_initFHT(TOBREMA_FHT *fht, int size, double sampleRate, double refAmplitude,
                               double beta)
{
    using namespace tobremak;

    if (fht == nullptr) {
        return TOBREMA_ERR_NULL_RECORD;
    }
    if (sampleRate <= 1.0) { // a NaN rate passes, as in every init...
        return TOBREMA_ERR_SAMPLE_RATE;
    }
    if (size < 32 || isPowerOfTwo(static_cast<unsigned int>(size)) == 0) {
        return TOBREMA_ERR_FHT_SIZE;
    }

    SampleBuffer frame(size);
    if (!frame) {
        return TOBREMA_ERR_NO_MEMORY;
    }
    SampleBuffer accumulator(size);
    if (!accumulator) {
        return TOBREMA_ERR_NO_MEMORY;
    }
    SampleBuffer window(size);
    if (!window) {
        return TOBREMA_ERR_NO_MEMORY;
    }

    // The whole record is built here and copied out only once nothing can fail any more.
    // Zeroed first so that its padding, copied out with it, is defined too.
    TOBREMA_FHT ready;
    std::memset(&ready, 0, sizeof ready);
    ready.frame = frame.get();
    ready.accumulator = accumulator.get();
    ready.bins = size / 2;
    ready.size = size;
    ready.sampleRate = sampleRate;
    ready.binWidth = sampleRate / static_cast<double>(size);
    ready.inDB = refAmplitude >= 0.0 ? 1 : 0;
    ready.refLevel = 1.0;
    ready.span = static_cast<double>(size) * ready.binWidth;
    ready.window = window.get();
    ready.beta = beta;
    ready.frameCount = 0;
    ready.log2Size = std::countr_zero(static_cast<unsigned int>(size));

    kaiserWindow(ready.window, size, beta);
    if (ready.inDB == 1) {
        ready.refLevel = calibrate(ready, refAmplitude);
    }
    // The accumulator comes zero-filled from allocateSamples: the running mean starts empty.

    frame.release();
    accumulator.release();
    window.release();
    *fht = ready;
    return TOBREMA_OK;
}

extern "C" void TOBREMA_doFHT(TOBREMA_FHT *fht, const double *in, int count)
{
    using namespace tobremak;

    if (fht == nullptr || fht->frame == nullptr || fht->accumulator == nullptr ||
        fht->window == nullptr) {
        return; // null or released
    }
    analyseBlock(*fht, in, count, fht->inDB == 1, fht->refLevel, fht->accumulator,
                 static_cast<double>(fht->frameCount));

    // The count stops at the largest int instead of overflowing; from there on each new block
    // keeps a weight of about 1 / 2^31.
    if (fht->frameCount < std::numeric_limits<int>::max()) {
        fht->frameCount = fht->frameCount + 1;
    }
}

extern "C" void TOBREMA_clearAccFHT(TOBREMA_FHT *fht)
{
    if (fht == nullptr || fht->accumulator == nullptr) {
        return;
    }
    std::fill(fht->accumulator, fht->accumulator + fht->bins, 0.0);
    fht->frameCount = 0;
}

extern "C" void TOBREMA_doneFHT(TOBREMA_FHT *fht)
{
    if (fht == nullptr) {
        return;
    }
    // Window first, then frame, then accumulator; each pointer is nulled once its buffer is gone.
    if (fht->window != nullptr) {
        tobremak::freeSamples(fht->window);
        fht->window = nullptr;
    }
    if (fht->frame != nullptr) {
        tobremak::freeSamples(fht->frame);
        fht->frame = nullptr;
    }
    if (fht->accumulator != nullptr) {
        tobremak::freeSamples(fht->accumulator);
        fht->accumulator = nullptr;
    }
}
