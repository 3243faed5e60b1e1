// Writes the bundle's Turtle, manifest.ttl and tobremak.ttl, from the port table the plugins run
// on, so the description and the binary cannot disagree.
//   generate_ttl OUTPUT_DIRECTORY BINARY_NAME
#include "core/catalogue.h"
#include "core/design.h"

#include <cstdio>
#include <string>

namespace {

using namespace tobremak::plugins;

// A number as a Turtle decimal: always with a point, so it reads as a float, not an integer.
std::string decimal(double value)
{
    // Nine significant digits are kept, and with %g trailing zeros are dropped, so a whole number
    // comes out without a point and needs the step below.
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string result = text;
    // For example, 20000 prints as "20000" and becomes "20000.0", while 0.5 stays as it is. 1e-05
    // already holds an "e", which Turtle reads as a double, and appending ".0" after an exponent
    // would break the number.
    if (result.find_first_of(".e") == std::string::npos) {
        result += ".0";
    }
    return result;
}

// Must yield exactly the text that uris() builds for the same plugin index in the binary: a host
// finds the descriptor by comparing this URI with the one in the bundle.
std::string uriOf(int plugin)
{
    std::string uri = std::string(kUriPrefix) + pluginEffect(plugin).name;
    return pluginChannels(plugin) == 2 ? uri + "#stereo" : uri;
}

// The kind decides the class, except that kind 3 also depends on the family: an equaliser and a
// band-pass share that kind. Any kind without a case falls back to the general filter class.
const char *pluginClass(int plugin)
{
    switch (pluginEffect(plugin).kind) {
    case 1:
        return "lv2:LowpassPlugin";
    case 2:
        return "lv2:HighpassPlugin";
    case 3:
        return pluginEffect(plugin).family == Family::Equaliser ? "lv2:EQPlugin"
                                                                : "lv2:BandpassPlugin";
    default:
        return "lv2:FilterPlugin";
    }
}

// The project every plugin belongs to, with its maintainer.
const char *kProject = "urn:tobremak:project";

// Each prefix used by main's project node, writePlugin and writeAudioPort has to be declared here,
// or tobremak.ttl does not parse. The manifest declares its own shorter set.
const char *kPrefixes = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                        "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
                        "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                        "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                        "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

// Writes one port as a bracketed node and leaves the separator to the caller. The uri is needed
// only for stereo, to name the port's group.
void writeAudioPort(FILE *out, int index, bool input, int channel, int channels,
                    const std::string &uri)
{
    const char *direction = input ? "Input" : "Output";
    std::string symbol = input ? "in" : "out";
    std::string name = direction;
    // Symbols must be unique within a plugin, so the stereo channels become in_l, in_r, out_l and
    // out_r; mono keeps plain in and out.
    if (channels == 2) {
        symbol += channel == 0 ? "_l" : "_r";
        name += channel == 0 ? " left" : " right";
    }
    std::fprintf(out,
                 "    [\n        a lv2:AudioPort , lv2:%sPort ;\n        lv2:index %d ;\n"
                 "        lv2:symbol \"%s\" ;\n        lv2:name \"%s\"",
                 direction, index, symbol.c_str(), name.c_str());
    // The group names here must match the <uri-in> and <uri-out> nodes that writePlugin defines
    // before the plugin.
    if (channels == 2) {
        std::fprintf(out, " ;\n        pg:group <%s-%s> ;\n        lv2:designation pg:%s",
                     uri.c_str(), input ? "in" : "out", channel == 0 ? "left" : "right");
    }
    std::fprintf(out, "\n    ]");
}

// Writes one plugin as a single Turtle statement: properties end in " ;", ports are separated by "
// ,", and the latency port closes it with " .". A new port therefore has to go before the latency
// port.
void writePlugin(FILE *out, int plugin)
{
    const EffectSpec &effect = pluginEffect(plugin);
    const PortLayout layout = pluginLayout(plugin);
    const std::string uri = uriOf(plugin);
    const bool stereo = layout.channels == 2;

    // The groups are subjects of their own, so they are written complete before the plugin's
    // statement opens.
    if (stereo) {
        std::fprintf(out,
                     "<%s-in>\n    a pg:StereoGroup , pg:InputGroup ;\n    lv2:symbol \"in\" ;\n"
                     "    lv2:name \"Input\" .\n\n"
                     "<%s-out>\n    a pg:StereoGroup , pg:OutputGroup ;\n"
                     "    lv2:symbol \"out\" ;\n    lv2:name \"Output\" ;\n"
                     "    pg:source <%s-in> .\n\n",
                     uri.c_str(), uri.c_str(), uri.c_str());
    }
    std::fprintf(out, "<%s>\n    a lv2:Plugin , %s ;\n", uri.c_str(), pluginClass(plugin));
    std::fprintf(out, "    doap:name \"%s%s\" ;\n", effect.title, stereo ? " (stereo)" : "");
    std::fprintf(out, "    lv2:project <%s> ;\n", kProject);
    // Title and comment go into the quoted literal unescaped, so the catalogue's texts must hold
    // no double quote or backslash.
    std::fprintf(out,
                 "    rdfs:comment \"%s. Output equals the tobremak command's, sample for "
                 "sample.\" ;\n",
                 effect.comment);
    std::fprintf(out, "    lv2:minorVersion 0 ;\n    lv2:microVersion 0 ;\n");
    // The worker is optional because instantiate accepts a host without it; control changes then
    // wait for the next activation.
    std::fprintf(out, "    lv2:optionalFeature lv2:hardRTCapable , work:schedule ;\n");
    std::fprintf(out, "    lv2:extensionData work:interface ;\n");
    if (stereo) {
        std::fprintf(out, "    pg:mainInput <%s-in> ;\n    pg:mainOutput <%s-out> ;\n", uri.c_str(),
                     uri.c_str());
    }
    std::fprintf(out, "    lv2:port\n");
    // Indices come from the same PortLayout that connectPort and run use, so the binding rests on
    // lv2:index and not on the order of the text.
    for (int channel = 0; channel < layout.channels; ++channel) {
        writeAudioPort(out, layout.input(channel), true, channel, layout.channels, uri);
        std::fprintf(out, " ,\n");
    }
    for (int channel = 0; channel < layout.channels; ++channel) {
        writeAudioPort(out, layout.output(channel), false, channel, layout.channels, uri);
        std::fprintf(out, " ,\n");
    }
    for (int i = 0; i < layout.controls; ++i) {
        const ControlSpec &entry = effect.controls[i];
        // The strings returned by decimal live until the end of this call, which keeps their
        // c_str() pointers valid while fprintf reads them.
        std::fprintf(out,
                     "    [\n        a lv2:InputPort , lv2:ControlPort ;\n        lv2:index %d ;\n"
                     "        lv2:symbol \"%s\" ;\n        lv2:name \"%s\" ;\n"
                     "        lv2:default %s ;\n        lv2:minimum %s ;\n"
                     "        lv2:maximum %s",
                     layout.control(i), entry.symbol, entry.name, decimal(entry.fallback).c_str(),
                     decimal(entry.minimum).c_str(), decimal(entry.maximum).c_str());
        // A control with any other unit gets no units:unit property.
        if (entry.unit == Unit::Hertz) {
            std::fprintf(out, " ;\n        units:unit units:hz");
        } else if (entry.unit == Unit::Decibel) {
            std::fprintf(out, " ;\n        units:unit units:db");
        }
        if (entry.integer) {
            std::fprintf(out, " ;\n        lv2:portProperty lv2:integer");
        }
        if (entry.logarithmic) {
            std::fprintf(out, " ;\n        lv2:portProperty pprop:logarithmic");
        }
        std::fprintf(out, "\n    ] ,\n");
    }
    // The default of 1 agrees with Instance::enabled, which also treats an unconnected port as on.
    std::fprintf(out,
                 "    [\n        a lv2:InputPort , lv2:ControlPort ;\n        lv2:index %d ;\n"
                 "        lv2:symbol \"enabled\" ;\n        lv2:name \"Enabled\" ;\n"
                 "        lv2:designation lv2:enabled ;\n        lv2:portProperty lv2:toggled ;\n"
                 "        lv2:default 1 ;\n        lv2:minimum 0 ;\n        lv2:maximum 1\n"
                 "    ] ,\n",
                 layout.enabled());
    // The maximum is the delay of a symmetric filter of the longest automatic length, (length - 1)
    // / 2: 999 taps, for instance, would give 499 frames.
    std::fprintf(out,
                 "    [\n        a lv2:OutputPort , lv2:ControlPort ;\n        lv2:index %d ;\n"
                 "        lv2:symbol \"latency\" ;\n        lv2:name \"Latency\" ;\n"
                 "        lv2:designation lv2:latency ;\n"
                 "        lv2:portProperty lv2:reportsLatency , lv2:integer , pprop:notOnGUI ;\n"
                 "        lv2:minimum 0 ;\n        lv2:maximum %d ;\n"
                 "        units:unit units:frame\n    ] .\n\n",
                 layout.latency(), (kLongestAutomatic - 1) / 2);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: generate_ttl OUTPUT_DIRECTORY BINARY_NAME\n");
        return 2;
    }
    const std::string directory = argv[1];
    // The directory must already exist, as fopen does not create it; existing files of these names
    // are emptied.
    FILE *manifest = std::fopen((directory + "/manifest.ttl").c_str(), "w");
    FILE *plugins = std::fopen((directory + "/tobremak.ttl").c_str(), "w");
    if (manifest == nullptr || plugins == nullptr) {
        std::fprintf(stderr, "generate_ttl: cannot write into %s\n", directory.c_str());
        return 1;
    }
    std::fprintf(manifest, "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n");
    std::fputs(kPrefixes, plugins);
    std::fprintf(plugins,
                 "<%s>\n    a doap:Project ;\n    doap:name \"TOBREMAK\" ;\n"
                 "    doap:maintainer [\n        a foaf:Person ;\n"
                 "        foaf:name \"The TOBREMAK developers\"\n    ] .\n\n",
                 kProject);
    // Each plugin gets a short manifest entry, which names the binary and points to tobremak.ttl,
    // and its full description in that file.
    for (int plugin = 0; plugin < kPluginCount; ++plugin) {
        std::fprintf(manifest,
                     "<%s>\n    a lv2:Plugin ;\n    lv2:binary <%s> ;\n"
                     "    rdfs:seeAlso <tobremak.ttl> .\n\n",
                     uriOf(plugin).c_str(), argv[2]);
        writePlugin(plugins, plugin);
    }
    // Buffered text may reach the disk only at fclose, so a failure there sets the exit status to
    // 1.
    const bool written = std::fclose(manifest) == 0 && std::fclose(plugins) == 0;
    return written ? 0 : 1;
}
