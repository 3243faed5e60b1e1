/*
 * Builds the constant table that a plugin index selects from. Small constexpr functions give the
 * controls that several effects share one symbol, name and range, and leave just the default to
 * each effect. A row's controls must stand in the order of the family's index constants, such as
 * kEdgeCutoff or kEqGain, because settings are read from the values by those positions.
 */
#include "core/catalogue.h"

#include <tobremak.h>

namespace tobremak::plugins {
namespace {

// Frequencies are absolute, in Hz: a host shows and stores them as they are. The filters take
// any value up to just below half the sample rate; above that they are clamped there.
constexpr float kMostHertz = 40000.0f;
// Odd on purpose: lengths are rounded up to odd, so an even maximum of 4096 would yield 4097 taps.
constexpr float kMostTaps = 4095.0f;

// The minimum of 1 Hz keeps the range above zero, which a logarithmic control needs.
constexpr ControlSpec cutoff(float fallback)
{
    return {"cutoff", "Cut-off", 1.0f, kMostHertz, fallback, Unit::Hertz, false, true};
}

constexpr ControlSpec taps(float fallback)
{
    return {"taps", "Taps", 7.0f, kMostTaps, fallback, Unit::None, true, false};
}

constexpr ControlSpec bandLow(float fallback)
{
    return {"low", "Low edge", 1.0f, kMostHertz, fallback, Unit::Hertz, false, true};
}

constexpr ControlSpec bandHigh(float fallback)
{
    return {"high", "High edge", 1.0f, kMostHertz, fallback, Unit::Hertz, false, true};
}

// The default 0 leaves the taps control in charge; a value above 0 starts the search for a length.
constexpr ControlSpec kAttenuation = {"attenuation", "Attenuation", 0.0f,  120.0f,
                                      0.0f,          Unit::Decibel, false, false};
constexpr ControlSpec kWindow = {"window", "Window",   3.0f, kMostTaps,
                                 5.0f,     Unit::None, true, false};
// At 0 dB the equaliser's mix factor is 10^0 - 1 = 0, so the band-pass adds nothing.
constexpr ControlSpec kGain = {"gain", "Gain", -24.0f, 24.0f, 0.0f, Unit::Decibel, false, false};

} // namespace

// A row's position fixes its plugin indices: "eq" is row 7, hence plugins 14 and 15. Inserting or
// moving rows renumbers the ones after. The count before each list must equal its entries, since
// the slots left over are zero-filled with null symbols.
const EffectSpec kEffects[kEffectCount] = {
    {"lowpass",
     "TOBREMAK Low-pass",
     "Windowed-sinc low-pass filter, linear phase",
     Family::Edge,
     TOBREMA_LOWPASS,
     3,
     {cutoff(1000.0f), taps(101.0f), kAttenuation}},
    {"highpass",
     "TOBREMAK High-pass",
     "Windowed-sinc high-pass filter, linear phase",
     Family::Edge,
     TOBREMA_HIGHPASS,
     3,
     {cutoff(100.0f), taps(101.0f), kAttenuation}},
    {"bandpass",
     "TOBREMAK Band-pass",
     "Windowed-sinc band-pass filter, linear phase",
     Family::Band,
     TOBREMA_BANDPASS,
     3,
     {bandLow(300.0f), bandHigh(3400.0f), taps(201.0f)}},
    {"bandstop",
     "TOBREMAK Band-stop",
     "Windowed-sinc band-stop filter, linear phase",
     Family::Band,
     TOBREMA_BANDSTOP,
     3,
     {bandLow(45.0f), bandHigh(55.0f), taps(1001.0f)}},
    {"median",
     "TOBREMAK Median",
     "Median of the last samples, a de-clicker",
     Family::Rank,
     TOBREMA_MEDIAN,
     1,
     {kWindow}},
    {"minimum",
     "TOBREMAK Minimum",
     "Minimum of the last samples",
     Family::Rank,
     TOBREMA_MINIMUM,
     1,
     {kWindow}},
    {"maximum",
     "TOBREMAK Maximum",
     "Maximum of the last samples, a peak envelope",
     Family::Rank,
     TOBREMA_MAXIMUM,
     1,
     {kWindow}},
    {"eq",
     "TOBREMAK Band equaliser",
     "Linear-phase band equaliser: boost or cut one band",
     Family::Equaliser,
     TOBREMA_BANDPASS,
     4,
     {bandLow(800.0f), bandHigh(1200.0f), kGain, taps(101.0f)}},
};

} // namespace tobremak::plugins
