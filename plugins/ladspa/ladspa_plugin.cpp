// The LADSPA plugins: labels NAME (mono) and NAME_stereo, ports in the LV2 plugins' order. LADSPA
// has no worker, so the controls are read at activation: a change takes effect at the next one.
#include "core/catalogue.h"
#include "core/processor.h"

#include <ladspa.h>

#include <cmath>
#include <cstring>
#include <new>

namespace tobremak::plugins {
namespace {

// One LADSPA handle. Plugin numbers come in pairs for each effect: 6 and 7 both give effect 3, and
// pluginChannels() tells them apart. Ports stay null until the host connects them.
struct Instance {
    Instance(int plugin, double sampleRate)
        : layout(pluginLayout(plugin)), processor(plugin / 2, pluginChannels(plugin), sampleRate)
    {
    }

    const PortLayout layout;
    Processor processor;
    LADSPA_Data *ports[kMostPorts] = {};

    // An unconnected port or a NaN counts as enabled; only zero or a negative value bypasses.
    bool enabled() const
    {
        const LADSPA_Data *port = ports[layout.enabled()];
        return port == nullptr || std::isnan(*port) || *port > 0.0f;
    }

    void writeLatency()
    {
        if (LADSPA_Data *port = ports[layout.latency()]) {
            *port = static_cast<LADSPA_Data>(processor.latency());
        }
    }
};

// The storage behind all descriptors. They point into these arrays, so a filled table must not be
// copied or moved. Names are built in place and must fit with their suffix and terminator: a label
// has room for 24 characters before "_stereo", a title for 54 before " (stereo)".
struct Tables {
    char labels[kPluginCount][32];
    char names[kPluginCount][64];
    char portNames[kPluginCount][kMostPorts][40];
    const char *portNamePointers[kPluginCount][kMostPorts];
    LADSPA_PortDescriptor portDescriptors[kPluginCount][kMostPorts];
    LADSPA_PortRangeHint hints[kPluginCount][kMostPorts];
    LADSPA_Descriptor descriptors[kPluginCount];
};

// Declared early because instantiate() looks up the table, while the table stores the address of
// instantiate().
const Tables &tables();

LADSPA_Handle instantiate(const LADSPA_Descriptor *descriptor, unsigned long sampleRate)
{
    // The descriptor's position in the array is the plugin number, so it must be one that
    // ladspa_descriptor() returned.
    const int plugin = static_cast<int>(descriptor - tables().descriptors);
    if (plugin < 0 || plugin >= kPluginCount || sampleRate < 2) {
        return nullptr;
    }
    auto *instance = new (std::nothrow) Instance(plugin, static_cast<double>(sampleRate));
    // The constructor reports failed allocations through ok() alone, so a half-built instance is
    // deleted here and the host gets null.
    if (instance != nullptr && !instance->processor.ok()) {
        delete instance;
        return nullptr;
    }
    return instance;
}

// Only stores the pointer; the values are read later, in activate() and run(). Port numbers beyond
// the layout are ignored.
void connectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data *data)
{
    auto *instance = static_cast<Instance *>(handle);
    if (port < static_cast<unsigned long>(instance->layout.count())) {
        instance->ports[port] = data;
        // The default design already exists, so a host can read a latency before it activates the
        // plugin.
        if (static_cast<int>(port) == instance->layout.latency()) {
            instance->writeLatency();
        }
    }
}

void activate(LADSPA_Handle handle)
{
    auto *instance = static_cast<Instance *>(handle);
    // Entries start null, and an unconnected port leaves its entry null, which
    // settingsFromControls() reads as the default.
    const float *values[kMostControls] = {};
    for (int i = 0; i < instance->layout.controls; ++i) {
        values[i] = instance->ports[instance->layout.control(i)];
    }
    Processor &processor = instance->processor;
    processor.activate(settingsFromControls(processor.effect(), processor.sampleRate(), values),
                       instance->enabled());
    instance->writeLatency();
}

// Of the control inputs, only the enabled switch is read here. The audio ports must be connected
// by now, since their pointers are used unchecked.
void run(LADSPA_Handle handle, unsigned long count)
{
    auto *instance = static_cast<Instance *>(handle);
    const PortLayout &layout = instance->layout;
    const float *in[2] = {};
    float *out[2] = {};
    for (int channel = 0; channel < layout.channels; ++channel) {
        in[channel] = instance->ports[layout.input(channel)];
        out[channel] = instance->ports[layout.output(channel)];
    }
    // LADSPA counts in unsigned long, the processor in 32 bits: long runs go in pieces.
    constexpr unsigned long kPiece = 1ul << 30;
    // For example, 2^30 + 5 frames run as one piece of 2^30 and one of 5. The processor keeps its
    // state between them, so the split does not show in the output.
    for (unsigned long done = 0; done < count;) {
        const unsigned long n = count - done < kPiece ? count - done : kPiece;
        const float *pieceIn[2] = {in[0] + done, layout.channels == 2 ? in[1] + done : nullptr};
        float *pieceOut[2] = {out[0] + done, layout.channels == 2 ? out[1] + done : nullptr};
        instance->processor.run(pieceIn, pieceOut, static_cast<std::uint32_t>(n),
                                instance->enabled());
        done += n;
    }
    instance->writeLatency();
}

void cleanup(LADSPA_Handle handle)
{
    delete static_cast<Instance *>(handle);
}

// The LADSPA default hint nearest to the control's default (LADSPA offers only a few).
LADSPA_PortRangeHintDescriptor defaultHint(const ControlSpec &entry)
{
    const double lo = entry.minimum;
    const double hi = entry.maximum;
    // The points LADSPA defines for its low, middle and high defaults, so the comparison uses the
    // value a host will compute. For a range of 20 to 20000, the middle is about 632 on a
    // logarithmic scale and 10010 on a linear one.
    const auto between = [&](double w) {
        return entry.logarithmic ? std::exp(std::log(lo) * (1.0 - w) + std::log(hi) * w)
                                 : lo * (1.0 - w) + hi * w;
    };
    const struct {
        LADSPA_PortRangeHintDescriptor hint;
        double value;
    } candidates[] = {
        {LADSPA_HINT_DEFAULT_MINIMUM, lo},
        {LADSPA_HINT_DEFAULT_LOW, between(0.25)},
        {LADSPA_HINT_DEFAULT_MIDDLE, between(0.5)},
        {LADSPA_HINT_DEFAULT_HIGH, between(0.75)},
        {LADSPA_HINT_DEFAULT_MAXIMUM, hi},
        {LADSPA_HINT_DEFAULT_0, 0.0},
        {LADSPA_HINT_DEFAULT_1, 1.0},
        {LADSPA_HINT_DEFAULT_100, 100.0},
        {LADSPA_HINT_DEFAULT_440, 440.0},
    };
    // Logarithmic controls compare ratios, so 50 and 200 are equally far from a default of 100.
    // Their default must be above zero.
    const auto distance = [&](double value) {
        return entry.logarithmic ? std::fabs(std::log(value / entry.fallback))
                                 : std::fabs(value - entry.fallback);
    };
    LADSPA_PortRangeHintDescriptor best = LADSPA_HINT_DEFAULT_MIDDLE;
    double bestDistance = INFINITY;
    for (const auto &candidate : candidates) {
        // Fixed values outside the range are dropped: for 1 to 50, neither 100 nor 440 can be
        // chosen. A logarithmic control also skips values that have no logarithm.
        if (candidate.value < lo || candidate.value > hi ||
            !(candidate.value > 0.0 || !entry.logarithmic)) {
            continue;
        }
        // Strictly nearer, so the earlier candidate wins a tie: a linear control with minimum and
        // default both 0 gets the minimum hint, not the 0 hint.
        if (distance(candidate.value) < bestDistance) {
            bestDistance = distance(candidate.value);
            best = candidate.hint;
        }
    }
    return best;
}

// Builds the table on the first call; C++ runs the initialiser of a local static once, even with
// several threads calling. The storage lasts as long as the library is loaded, so hosts can keep
// the descriptor pointers.
const Tables &tables()
{
    static const Tables *made = [] {
        static Tables t{};
        for (int plugin = 0; plugin < kPluginCount; ++plugin) {
            const EffectSpec &effect = pluginEffect(plugin);
            const PortLayout layout = pluginLayout(plugin);
            const bool stereo = layout.channels == 2;
            std::strcpy(t.labels[plugin], effect.name);
            std::strcpy(t.names[plugin], effect.title);
            if (stereo) {
                std::strcat(t.labels[plugin], "_stereo");
                std::strcat(t.names[plugin], " (stereo)");
            }
            // Slots come from the layout, never from a running count, so a port's name, descriptor
            // and hints share one index. Audio ports keep the zeroed hint, which means no hint.
            for (int channel = 0; channel < layout.channels; ++channel) {
                const char *side = !stereo ? "" : (channel == 0 ? " left" : " right");
                std::strcpy(t.portNames[plugin][layout.input(channel)], "Input");
                std::strcat(t.portNames[plugin][layout.input(channel)], side);
                std::strcpy(t.portNames[plugin][layout.output(channel)], "Output");
                std::strcat(t.portNames[plugin][layout.output(channel)], side);
                t.portDescriptors[plugin][layout.input(channel)] =
                    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO;
                t.portDescriptors[plugin][layout.output(channel)] =
                    LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO;
            }
            for (int i = 0; i < layout.controls; ++i) {
                const ControlSpec &entry = effect.controls[i];
                const int port = layout.control(i);
                std::strcpy(t.portNames[plugin][port], entry.name);
                t.portDescriptors[plugin][port] = LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
                // Both bounds are declared because the minimum, low, middle, high and maximum
                // defaults are worked out from them.
                LADSPA_PortRangeHintDescriptor hint =
                    LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | defaultHint(entry);
                if (entry.integer) {
                    hint |= LADSPA_HINT_INTEGER;
                }
                if (entry.logarithmic) {
                    hint |= LADSPA_HINT_LOGARITHMIC;
                }
                t.hints[plugin][port] = {hint, entry.minimum, entry.maximum};
            }
            std::strcpy(t.portNames[plugin][layout.enabled()], "Enabled");
            t.portDescriptors[plugin][layout.enabled()] = LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
            t.hints[plugin][layout.enabled()] = {LADSPA_HINT_TOGGLED | LADSPA_HINT_DEFAULT_1, 0.0f,
                                                 1.0f};
            std::strcpy(t.portNames[plugin][layout.latency()], "latency");
            t.portDescriptors[plugin][layout.latency()] = LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL;
            t.hints[plugin][layout.latency()] = {0, 0.0f, 0.0f};
            // LADSPA expects an array of string pointers, which the two-dimensional character
            // array cannot stand in for.
            for (int port = 0; port < layout.count(); ++port) {
                t.portNamePointers[plugin][port] = t.portNames[plugin][port];
            }

            LADSPA_Descriptor &d = t.descriptors[plugin];
            // The ID follows the plugin number, so inserting an effect before others shifts their
            // IDs, by which hosts may recall plugins.
            d.UniqueID = kLadspaFirstId + static_cast<unsigned long>(plugin);
            d.Label = t.labels[plugin];
            // Promises hosts that run() does not allocate, lock or wait; code added to that path
            // must keep to it.
            d.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
            d.Name = t.names[plugin];
            d.Maker = "The TOBREMAK developers";
            d.Copyright = "All rights reserved";
            d.PortCount = static_cast<unsigned long>(layout.count());
            d.PortDescriptors = t.portDescriptors[plugin];
            d.PortNames = t.portNamePointers[plugin];
            d.PortRangeHints = t.hints[plugin];
            d.ImplementationData = nullptr;
            d.instantiate = instantiate;
            d.connect_port = connectPort;
            d.activate = activate;
            d.run = run;
            // Optional in LADSPA, and the gain setter must be null along with it. No deactivate is
            // needed either, since activate() clears all signal state itself.
            d.run_adding = nullptr;
            d.set_run_adding_gain = nullptr;
            d.deactivate = nullptr;
            d.cleanup = cleanup;
        }
        return &t;
    }();
    return *made;
}

} // namespace
} // namespace tobremak::plugins

// Hosts count up from 0 until they get null. C linkage and default visibility let them find the
// symbol by its plain name.
extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor *
ladspa_descriptor(unsigned long index)
{
    using namespace tobremak::plugins;
    return index < static_cast<unsigned long>(kPluginCount) ? &tables().descriptors[index]
                                                            : nullptr;
}
