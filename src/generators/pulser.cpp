// The on/off pulser: in each period the on level up to and including onTime, then the off level.
// cycleTime grows by one sample period per sample and is reduced to its remainder modulo the period
// only once it has passed the period, so a cycleTime equal to the period is still an off sample.
// A NaN level comes out as the canonical NaN.
#include <tobremak.h>

#include "frame/canonical_nan.h"

#include <cmath>

extern "C" int TOBREMA_initOnOffPulser(TOBREMA_PulserState *pulser, double phase, double onLevel,
                                       double offLevel, double frequency, double sampleRate,
                                       double periodToOnRatio)
{
    if (pulser == nullptr) {
        return TOBREMA_ERR_NULL_RECORD;
    }
    if (frequency <= 0.0) {
        return TOBREMA_ERR_FREQUENCY;
    }
    if (sampleRate <= 0.0) {
        return TOBREMA_ERR_SAMPLE_RATE;
    }
    if (periodToOnRatio < 1.0) {
        return TOBREMA_ERR_SHAPE;
    }
    const double period = 1.0 / frequency;
    // A ratio of exactly 1 is marked by an on-time of 0: always on.
    const double onTime = periodToOnRatio > 1.0 ? period / periodToOnRatio : 0.0;
    // A ratio above 1 whose on-time still comes out 0 (an infinite ratio or frequency, or a
    // quotient below the smallest double) asks for a vanishing duty cycle, not for the always-on
    // marker.
    if (periodToOnRatio > 1.0 && onTime == 0.0) {
        return TOBREMA_ERR_SHAPE;
    }
    // fmod keeps the dividend's sign: -90 becomes -90, then 270.
    double turn = std::fmod(phase, 360.0);
    if (turn < 0.0) {
        turn = turn + 360.0;
    }
    pulser->phase = turn;
    pulser->amplitude = 1.0;
    pulser->frequency = frequency;
    pulser->sampleRate = sampleRate;
    pulser->offset = 0.0;
    pulser->period = period;
    pulser->samplePeriod = 1.0 / sampleRate;
    pulser->startTime = (turn * pulser->period) / 360.0;
    pulser->cycleTime = pulser->startTime;
    pulser->offLevel = offLevel;
    pulser->onLevel = onLevel;
    pulser->periodToOnRatio = periodToOnRatio;
    pulser->onTime = onTime;
    return TOBREMA_OK;
}

extern "C" void TOBREMA_OnOffPulser(TOBREMA_PulserState *pulser, double *out, int count)
{
    if (pulser == nullptr || count <= 0) {
        return;
    }
    if (pulser->onTime == 0.0) {
        const double level = tobremak::canonicalNaN(pulser->onLevel + pulser->offset);
        for (int i = 0; i < count; ++i) {
            out[i] = level;
        }
        return;
    }
    const double on = tobremak::canonicalNaN(pulser->offset + pulser->onLevel);
    const double off = tobremak::canonicalNaN(pulser->offset + pulser->offLevel);
    const double onTime = pulser->onTime;
    const double period = pulser->period;
    const double samplePeriod = pulser->samplePeriod;
    double cycleTime = pulser->cycleTime;
    for (int i = 0; i < count; ++i) {
        out[i] = cycleTime <= onTime ? on : off;
        cycleTime = cycleTime + samplePeriod;
        if (cycleTime > period) {
            cycleTime = std::fmod(cycleTime, period);
        }
    }
    pulser->cycleTime = cycleTime;
}
