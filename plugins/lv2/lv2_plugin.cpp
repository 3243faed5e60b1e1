// The LV2 plugins: urn:tobremak:NAME (mono) and urn:tobremak:NAME#stereo. A control change is
// designed by the host's worker (the worker extension) and handed to the audio thread, which fades
// it in at the start of a run; the old design goes back to the worker to be destroyed (and one a
// host drops from its queues is freed with the instance). Without a worker a change takes effect
// at the next activation.
#include "core/catalogue.h"
#include "core/processor.h"

#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstring>
#include <new>

namespace tobremak::plugins {
namespace {

struct Message {
    enum Type { DesignRequest, Designed, Destroy } type;
    unsigned generation;
    Settings settings;
    Design *design;
};

struct Instance {
    Instance(int plugin, double sampleRate)
        : plugin(plugin), layout(pluginLayout(plugin)),
          processor(plugin / 2, pluginChannels(plugin), sampleRate)
    {
    }

    const int plugin;
    const PortLayout layout;
    Processor processor;
    float *ports[kMostPorts] = {};
    LV2_Worker_Schedule *schedule = nullptr;
    bool requested = false;  // a design is with the worker
    unsigned generation = 0; // advanced at each activation: older designs are dropped
    bool failed = false;     // the last design could not be made: not asked for again
    bool settling = false;   // no worker, activated, no frame run yet
    Settings failedSettings;

    Settings controls() const
    {
        const float *values[kMostControls] = {};
        for (int i = 0; i < layout.controls; ++i) {
            values[i] = ports[layout.control(i)];
        }
        return settingsFromControls(processor.effect(), processor.sampleRate(), values);
    }

    bool enabled() const
    {
        const float *port = ports[layout.enabled()];
        return port == nullptr || std::isnan(*port) || *port > 0.0f;
    }

    void writeLatency()
    {
        if (float *port = ports[layout.latency()]) {
            *port = static_cast<float>(processor.latency());
        }
    }

    bool send(const Message &message)
    {
        return schedule->schedule_work(schedule->handle, sizeof message, &message) ==
               LV2_WORKER_SUCCESS;
    }
};

LV2_Handle instantiate(const LV2_Descriptor *descriptor, double sampleRate, const char *,
                       const LV2_Feature *const *features);

void connectPort(LV2_Handle handle, uint32_t port, void *data)
{
    auto *instance = static_cast<Instance *>(handle);
    if (port < static_cast<uint32_t>(instance->layout.count())) {
        instance->ports[port] = static_cast<float *>(data);
        if (static_cast<int>(port) == instance->layout.latency()) {
            instance->writeLatency();
        }
    }
}

void activate(LV2_Handle handle)
{
    auto *instance = static_cast<Instance *>(handle);
    ++instance->generation;
    instance->failed = false;
    instance->settling = instance->schedule == nullptr;
    instance->processor.activate(instance->controls(), instance->enabled());
    instance->writeLatency();
}

void run(LV2_Handle handle, uint32_t count)
{
    auto *instance = static_cast<Instance *>(handle);
    Processor &processor = instance->processor;
    const PortLayout &layout = instance->layout;

    if (instance->settling && count > 0) {
        // Without a worker the controls are those of the activation. Some hosts (lv2file,
        // ffmpeg) connect and set their control ports only after activating, so the first run
        // that has frames to filter still completes the activation with the values it finds.
        instance->settling = false;
        if (!(instance->controls() == processor.target())) {
            processor.activate(instance->controls(), instance->enabled());
        }
    }
    if (instance->schedule != nullptr && !instance->requested && !processor.busy() &&
        !processor.hasRetired()) {
        const Settings wanted = instance->controls();
        if (!(wanted == processor.target()) &&
            !(instance->failed && wanted == instance->failedSettings)) {
            const Message message{Message::DesignRequest, instance->generation, wanted, nullptr};
            instance->requested = instance->send(message);
        }
    }

    const float *in[2] = {};
    float *out[2] = {};
    for (int channel = 0; channel < layout.channels; ++channel) {
        in[channel] = instance->ports[layout.input(channel)];
        out[channel] = instance->ports[layout.output(channel)];
    }
    processor.run(in, out, count, instance->enabled());

    if (processor.hasRetired() && instance->schedule != nullptr) {
        // The faded-out design is destroyed by the worker; with its queue full, at a later run.
        const Message destroy{Message::Destroy, 0, Settings{}, processor.retired()};
        if (instance->send(destroy)) {
            processor.takeRetired();
        }
    }
    instance->writeLatency();
}

void cleanup(LV2_Handle handle)
{
    delete static_cast<Instance *>(handle);
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respondHandle, uint32_t size, const void *data)
{
    auto *instance = static_cast<Instance *>(handle);
    if (size != sizeof(Message)) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    Message message;
    std::memcpy(&message, data, sizeof message);
    if (message.type == Message::Destroy) {
        Design::destroy(message.design);
        return LV2_WORKER_SUCCESS;
    }
    if (message.type != Message::DesignRequest) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    // Beside a running run(), only what never changes after instantiation is read here, and only
    // the design list, which run() never touches, is written.
    message.type = Message::Designed;
    message.design =
        Design::create(message.settings, instance->layout.channels, instance->processor.designs());
    if (respond(respondHandle, sizeof message, &message) != LV2_WORKER_SUCCESS) {
        Design::destroy(message.design);
        return LV2_WORKER_ERR_NO_SPACE;
    }
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void *data)
{
    auto *instance = static_cast<Instance *>(handle);
    if (size != sizeof(Message)) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    Message message;
    std::memcpy(&message, data, sizeof message);
    instance->requested = false;
    if (message.design == nullptr) {
        instance->failed = true;
        instance->failedSettings = message.settings;
        return LV2_WORKER_SUCCESS;
    }
    if (message.generation != instance->generation || !instance->processor.offer(message.design)) {
        message.type = Message::Destroy;
        if (!instance->send(message)) {
            return LV2_WORKER_ERR_NO_SPACE;
        }
    }
    return LV2_WORKER_SUCCESS;
}

const void *extensionData(const char *uri)
{
    static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &worker : nullptr;
}

// The URIs, built once: urn:tobremak:NAME and urn:tobremak:NAME#stereo.
struct Uris {
    char text[kPluginCount][64];
    LV2_Descriptor descriptors[kPluginCount];
};

const Uris &uris()
{
    static const Uris table = [] {
        Uris made{};
        for (int plugin = 0; plugin < kPluginCount; ++plugin) {
            char *uri = made.text[plugin];
            std::strcpy(uri, kUriPrefix);
            std::strcat(uri, pluginEffect(plugin).name);
            if (pluginChannels(plugin) == 2) {
                std::strcat(uri, "#stereo");
            }
            made.descriptors[plugin] = {uri, instantiate, connectPort, activate,
                                        run, nullptr,     cleanup,     extensionData};
        }
        return made;
    }();
    return table;
}

LV2_Handle instantiate(const LV2_Descriptor *descriptor, double sampleRate, const char *,
                       const LV2_Feature *const *features)
{
    const int plugin = static_cast<int>(descriptor - uris().descriptors);
    if (plugin < 0 || plugin >= kPluginCount || !(sampleRate > 1.0)) {
        return nullptr;
    }
    auto *instance = new (std::nothrow) Instance(plugin, sampleRate);
    if (instance == nullptr) {
        return nullptr;
    }
    if (!instance->processor.ok()) {
        delete instance;
        return nullptr;
    }
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        // Some hosts end the list with an entry whose URI is null.
        if (features[i]->URI == nullptr) {
            break;
        }
        if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0) {
            instance->schedule = static_cast<LV2_Worker_Schedule *>(features[i]->data);
        }
    }
    return instance;
}

} // namespace
} // namespace tobremak::plugins

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index)
{
    using namespace tobremak::plugins;
    return index < static_cast<uint32_t>(kPluginCount) ? &uris().descriptors[index] : nullptr;
}
