// Shortest low-pass or high-pass for a wanted attenuation: odd lengths from 7 upwards are tried in
// the caller's record until the fall from the cut-off to the point an octave into the stop band
// reaches the attenuation. The first length that passes is kept; the attenuation does not grow
// steadily with the length, so a longer trial could measure less.
#include "fir/fir.h"
#include "fir/response.h"

#include <tobremak.h>

#include <cstring>

namespace {

constexpr int kFirstLength = 7;
constexpr int kLastLength = 999;

int designShortest(TOBREMA_FIR *fir, double sampleRate, double attenuation, double freq, int kind,
                   double measuringPoint)
{
    if (fir == nullptr) {
        return TOBREMA_ERR_NULL_RECORD;
    }
    // Every byte as it came, so a failed allocation in a later trial can give the record back as
    // it was instead of released.
    TOBREMA_FIR entry;
    std::memcpy(&entry, fir, sizeof entry);
    for (int length = kFirstLength; length <= kLastLength; length += 2) {
        const int status = tobremak::initFilter(fir, sampleRate, length, kind, freq, 0.0,
                                                TOBREMA_WINDOW_SINC, 1.0);
        if (status == TOBREMA_ERR_NO_MEMORY) {
            std::memcpy(fir, &entry, sizeof entry);
            return status;
        }
        if (status != TOBREMA_OK) {
            return status; // only the first trial can fail its checks, before touching the record
        }
        const double atCutoff = tobremak::responseDecibels(fir, freq);
        const double atMeasuringPoint = tobremak::responseDecibels(fir, measuringPoint);
        if (attenuation <= atCutoff - atMeasuringPoint) { // false when either side is NaN
            return TOBREMA_OK;
        }
        tobremak::releaseFilter(*fir);
    }
    return TOBREMA_ERR_NO_LENGTH;
}

} // namespace

extern "C" int TOBREMA_initLPFAuto(TOBREMA_FIR *fir, double sampleRate, double attenuation,
                                   double freq)
{
    // Measured an octave above the cut-off, even where that lies beyond half the sample rate.
    return designShortest(fir, sampleRate, attenuation, freq, TOBREMA_LOWPASS, 2.0 * freq);
}

extern "C" int TOBREMA_initHPFAuto(TOBREMA_FIR *fir, double sampleRate, double attenuation,
                                   double freq)
{
    return designShortest(fir, sampleRate, attenuation, freq, TOBREMA_HIGHPASS, 0.5 * freq);
}
