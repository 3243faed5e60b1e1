// The plugins and their ports: one table that the LV2 plugin, the LADSPA plugin and the Turtle
// generator all read, so the three can never disagree on an index, a symbol or a range.
//
// Port order of every plugin, LV2 and LADSPA alike: the audio inputs, the audio outputs, the
// effect's controls in the order of the table, then `enabled` and last `latency`.
#ifndef TOBREMAK_PLUGINS_CATALOGUE_H
#define TOBREMAK_PLUGINS_CATALOGUE_H

#include <cstddef>

namespace tobremak::plugins {

// How an effect is built from its controls.
enum class Family {
    Edge,     // low-pass, high-pass: cutoff, taps, attenuation
    Band,     // band-pass, band-stop: low, high, taps
    Rank,     // median, minimum, maximum: window
    Equaliser // linear-phase band equaliser: low, high, gain, taps
};

enum class Unit { None, Hertz, Decibel };

struct ControlSpec {
    const char *symbol;
    const char *name;
    float minimum;
    float maximum;
    float fallback; // the default value, also what a NaN control reads as
    Unit unit;
    bool integer;
    bool logarithmic;
};

constexpr int kMostControls = 4;

struct EffectSpec {
    const char *name;  // the URI's last part, the LADSPA label and the command's effect name
    const char *title; // the plugin's name in a host's list
    const char *comment;
    Family family;
    int kind; // TOBREMA_LOWPASS .. TOBREMA_MAXIMUM; the band-pass kind for the equaliser
    int controlCount;
    ControlSpec controls[kMostControls];
};

// Every control index in an effect's control list, by family.
constexpr int kEdgeCutoff = 0, kEdgeTaps = 1, kEdgeAttenuation = 2;
constexpr int kBandLow = 0, kBandHigh = 1, kBandTaps = 2;
constexpr int kRankWindow = 0;
constexpr int kEqLow = 0, kEqHigh = 1, kEqGain = 2, kEqTaps = 3;

constexpr int kEffectCount = 8;
extern const EffectSpec kEffects[kEffectCount];

// Mono and stereo variants of every effect: plugin index = 2 * effect + (stereo ? 1 : 0).
constexpr int kPluginCount = 2 * kEffectCount;

constexpr int pluginChannels(int plugin)
{
    return plugin % 2 == 0 ? 1 : 2;
}

constexpr const EffectSpec &pluginEffect(int plugin)
{
    return kEffects[plugin / 2];
}

// Port indices of a plugin with `channels` channels and `controls` controls.
struct PortLayout {
    int channels;
    int controls;
    constexpr int input(int channel) const { return channel; }
    constexpr int output(int channel) const { return channels + channel; }
    constexpr int control(int index) const { return 2 * channels + index; }
    constexpr int enabled() const { return 2 * channels + controls; }
    constexpr int latency() const { return 2 * channels + controls + 1; }
    constexpr int count() const { return 2 * channels + controls + 2; }
};

constexpr PortLayout pluginLayout(int plugin)
{
    return PortLayout{pluginChannels(plugin), pluginEffect(plugin).controlCount};
}

constexpr int kMostPorts = 2 * 2 + kMostControls + 2;

// The URI of a plugin: urn:tobremak:NAME, with #stereo for the stereo variant.
constexpr const char *kUriPrefix = "urn:tobremak:";

// The LADSPA unique identifiers: a block of kPluginCount from this one, in plugin order.
constexpr unsigned long kLadspaFirstId = 4351;

} // namespace tobremak::plugins

#endif
