// Linear and exponential fades. The gain is evaluated afresh from the position at every sample; the
// position grows by one sample period per sample, and once it reaches the duration the end gain
// applies for good. A NaN output is the canonical NaN.
#include <tobremak.h>

#include "frame/canonical_nan.h"

#include <cmath>

namespace {

// The one sample loop of both shapes; `ramp(position, sample)` is the ramp's output for a sample.
template <typename Ramp>
void applyFade(TOBREMA_Fade &fade, double *out, const double *in, int count, Ramp ramp)
{
    const double duration = fade.duration;
    const double samplePeriod = fade.samplePeriod;
    const double endGain = fade.endGain;
    double position = fade.position;
    for (int i = 0; i < count; ++i) {
        // Read before write: out may be in.
        const double sample = in[i];
        out[i] =
            tobremak::canonicalNaN(position < duration ? ramp(position, sample) : sample * endGain);
        position = position + samplePeriod;
    }
    fade.position = position;
}

} // namespace

extern "C" int TOBREMA_initFade(TOBREMA_Fade *fade, double upperLevel, double lowerLevel,
                                int fadeOut, int linear, double duration, double sampleRate)
{
    if (fade == nullptr) {
        return TOBREMA_ERR_NULL_RECORD;
    }
    if (sampleRate <= 0.0) {
        return TOBREMA_ERR_SAMPLE_RATE;
    }
    // The order is that of the signed levels; only then are their magnitudes taken.
    if (upperLevel <= lowerLevel) {
        return TOBREMA_ERR_SHAPE;
    }
    if (duration <= 0.0) {
        return TOBREMA_ERR_SHAPE;
    }
    TOBREMA_Fade next{};
    next.upperLevel = std::fabs(upperLevel);
    next.lowerLevel = std::fabs(lowerLevel);
    next.duration = duration;
    next.sampleRate = sampleRate;
    next.position = 0.0;
    next.samplePeriod = 1.0 / sampleRate;
    next.fadeOut = fadeOut != 0 ? 1 : 0;
    next.endGain = next.fadeOut ? next.lowerLevel : next.upperLevel;
    next.startGain = next.fadeOut ? next.upperLevel : next.lowerLevel;
    if (linear != 0) {
        next.linear = 1;
        next.slope = (next.endGain - next.startGain) / duration;
    } else {
        next.linear = 0;
        // An exponential ramp cannot start or end at zero: its slope would be infinite and every
        // gain on the ramp not a number.
        if (next.startGain == 0.0 || next.endGain == 0.0) {
            return TOBREMA_ERR_SHAPE;
        }
        next.slope = std::log(next.endGain / next.startGain) / duration;
    }
    // Nor can either shape have a slope beyond the range of a double (an infinite level, a ratio of
    // levels or a duration too small to divide by): the gain at position 0 would be inf * 0.
    if (std::isinf(next.slope)) {
        return TOBREMA_ERR_SHAPE;
    }
    // Nor a slope that is not a number although no argument it comes from is one: inf - inf or
    // log(inf / inf) from two infinite levels, or an infinite difference or logarithm over an
    // infinite duration. A NaN level or duration passes, as every check lets NaN pass.
    if (std::isnan(next.slope) && !std::isnan(upperLevel) && !std::isnan(lowerLevel) &&
        !std::isnan(duration)) {
        return TOBREMA_ERR_SHAPE;
    }
    *fade = next;
    return TOBREMA_OK;
}

extern "C" void TOBREMA_doFade(TOBREMA_Fade *fade, double *out, const double *in, int count)
{
    if (fade == nullptr || count <= 0) {
        return;
    }
    const double slope = fade->slope;
    const double startGain = fade->startGain;
    if (fade->linear != 0) {
        applyFade(*fade, out, in, count, [slope, startGain](double position, double sample) {
            return (slope * position + startGain) * sample;
        });
    } else {
        applyFade(*fade, out, in, count, [slope, startGain](double position, double sample) {
            return std::exp(slope * position) * (sample * startGain);
        });
    }
}
