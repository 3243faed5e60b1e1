// Sine and cosine oscillators. Every sample evaluates the wave afresh from the elapsed time, which
// grows by one sample period per sample (added, never multiplied by a sample count), so sine and
// cosine calls on one record, in blocks of any sizes, continue one timeline. A NaN sample (from a
// NaN or infinite amplitude, offset or phase) is the canonical NaN.
#include "frame/angles.h"
#include "frame/canonical_nan.h"

#include <tobremak.h>

#include <cmath>

namespace {

// The one sample loop of both oscillators; `wave` is the sine or the cosine.
template <typename Wave> void generateWave(TOBREMA_Osc &osc, double *out, int count, Wave wave)
{
    if (count <= 0) {
        return;
    }
    const double omega = osc.omega;
    const double phaseRad = osc.phaseRad;
    const double offset = osc.offset;
    const double amplitude = osc.amplitude;
    const double samplePeriod = osc.samplePeriod;
    double elapsed = osc.elapsed;
    for (int i = 0; i < count; ++i) {
        const double x = (omega * elapsed) + phaseRad;
        // The offset shifts the unit wave before the amplitude scales it.
        out[i] = tobremak::canonicalNaN((wave(x) + offset) * amplitude);
        elapsed = elapsed + samplePeriod;
    }
    osc.elapsed = elapsed;
}

} // namespace

extern "C" int TOBREMA_initOsc(TOBREMA_Osc *osc, double phase, double amplitude, double frequency,
                               double sampleRate, double offset)
{
    if (osc == nullptr) {
        return TOBREMA_ERR_NULL_RECORD;
    }
    if (frequency <= 0.0) {
        return TOBREMA_ERR_FREQUENCY;
    }
    if (sampleRate <= 0.0) {
        return TOBREMA_ERR_SAMPLE_RATE;
    }
    osc->phase = phase;
    osc->amplitude = amplitude;
    osc->frequency = frequency;
    osc->sampleRate = sampleRate;
    osc->offset = offset;
    osc->omega = frequency * tobremak::kTwoPi;
    osc->elapsed = 0.0;
    osc->samplePeriod = 1.0 / sampleRate;
    // Multiply by π first, divide by 180 second.
    osc->phaseRad = (phase * tobremak::kPi) / 180.0;
    for (double &b : osc->pinkState) {
        b = 0.0;
    }
    return TOBREMA_OK;
}

extern "C" void TOBREMA_SineOsc(TOBREMA_Osc *osc, double *out, int count)
{
    if (osc == nullptr) {
        return;
    }
    generateWave(*osc, out, count, [](double x) { return std::sin(x); });
}

extern "C" void TOBREMA_CosineOsc(TOBREMA_Osc *osc, double *out, int count)
{
    if (osc == nullptr) {
        return;
    }
    generateWave(*osc, out, count, [](double x) { return std::cos(x); });
}
