// The audio side of one plugin instance, shared by the LV2 and the LADSPA plugin: the input rings,
// the running design, the crossfade to a new one and the bypass. Nothing here allocates, frees,
// locks or waits once constructed, except activate(), which a host calls off the audio thread.
#ifndef TOBREMAK_PLUGINS_PROCESSOR_H
#define TOBREMAK_PLUGINS_PROCESSOR_H

#include "core/design.h"

#include <cstdint>

namespace tobremak::plugins {

// Frames over which a new design fades in, and over which a bypass toggle fades.
constexpr int kFadeFrames = 256;

class Processor {
  public:
    // Allocates the rings and designs the default settings, so the latency is known at once;
    // ok() tells whether that succeeded.
    Processor(int effect, int channels, double sampleRate);
    ~Processor();
    Processor(const Processor &) = delete;
    Processor &operator=(const Processor &) = delete;

    bool ok() const { return scratch_ != nullptr && active_ != nullptr; }
    // Where the designs of this instance are kept: a design made elsewhere (a host's worker) for
    // offer() is made in it.
    DesignList &designs() { return designs_; }
    int effect() const { return effect_; }
    int channels() const { return channels_; }
    double sampleRate() const { return sampleRate_; }

    // Back to silence, with settings designed now when they differ from the running design (a
    // design still to come is dropped). enabled: the bypass state to start in, without a fade.
    void activate(const Settings &settings, bool enabled);

    // The settings in force or on their way: what a control change is compared with.
    const Settings &target() const;
    // A new design to take over at the start of the next run. Returns false (and takes nothing)
    // while a crossfade or another design is under way.
    bool offer(Design *design);
    bool busy() const { return incoming_ != nullptr || pending_ != nullptr; }
    // The design a finished crossfade left behind, for the caller to destroy off the audio
    // thread; null when there is none.
    Design *takeRetired();
    bool hasRetired() const { return retired_ != nullptr; }
    Design *retired() const { return retired_; }

    // Filters count frames. in, out: one pointer a channel to count floats (in and out may be
    // the same buffers).
    void run(const float *const *in, float *const *out, std::uint32_t count, bool enabled);

    // Frames of delay of the design in force (the new one from the start of its crossfade).
    int latency() const;

  private:
    void runChunk(const float *const *in, float *const *out, std::uint32_t offset, int count);

    // Frames filtered at a time, in scratch blocks allocated with the instance.
    static constexpr int kChunk = 1024;

    int effect_;
    int channels_;
    double sampleRate_;
    double *rings_[2] = {nullptr, nullptr};
    double *scratch_ = nullptr; // kChunk doubles each: two inputs, filtered, incoming
    std::uint64_t next_ = 0;    // index of the next input sample

    DesignList designs_; // frees, after the destructor, what was lost in a host's queues
    Design *active_ = nullptr;
    Design *incoming_ = nullptr; // fading in over active_
    Design *pending_ = nullptr;  // starts to fade in at the next run
    Design *retired_ = nullptr;  // done fading out, to be destroyed off the audio thread
    int fade_ = 0;               // frames of incoming_'s fade done

    bool enabled_ = true;   // where the bypass fade heads
    int wet_ = kFadeFrames; // frames into the bypass fade: kFadeFrames is fully wet, 0 fully dry
};

} // namespace tobremak::plugins

#endif
