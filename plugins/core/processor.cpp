/*
 * Each block of input is copied into a ring per channel and filtered by the running design, with
 * the delayed input blended in for bypass and a second design for a change of settings. A design
 * passes through pending_, incoming_, active_ and retired_: offer() fills the first, run() primes
 * it and starts the crossfade, runChunk() finishes it, and takeRetired() hands over the old one.
 * The caller must collect that one before offer() accepts another. next_, the running sample
 * index, ties the rings and the designs together.
 */
#include "core/processor.h"

#include <cstdlib>
#include <cstring>

namespace tobremak::plugins {
namespace {

// Rises linearly: 64 frames done gives 64 / 256 = 0.25.
double fadeWeight(int done)
{
    return static_cast<double>(done) / kFadeFrames;
}

// The mix of a design's filtered and dry (delayed input) sample for the bypass fade: the filtered
// sample alone when fully enabled, the dry one alone when fully bypassed.
double bypassMix(double wet, double dry, int wetFrames)
{
    // The ends return one sample untouched; multiplying the other by 0.0 would still let a NaN or
    // an infinity through.
    if (wetFrames >= kFadeFrames) {
        return wet;
    }
    if (wetFrames <= 0) {
        return dry;
    }
    const double g = fadeWeight(wetFrames);
    return g * wet + (1.0 - g) * dry;
}

} // namespace

Processor::Processor(int effect, int channels, double sampleRate)
    : effect_(effect), channels_(channels), sampleRate_(sampleRate)
{
    // A failed ring returns before scratch_ is set, so ok() notices it through scratch_ alone.
    for (int channel = 0; channel < channels; ++channel) {
        rings_[channel] = static_cast<double *>(std::calloc(kRingSize, sizeof(double)));
        if (rings_[channel] == nullptr) {
            return;
        }
    }
    scratch_ = static_cast<double *>(std::calloc(4 * kChunk, sizeof(double)));
    if (scratch_ == nullptr) {
        return;
    }
    const float *none[kMostControls] = {};
    active_ = Design::create(settingsFromControls(effect, sampleRate, none), channels, designs_);
}

Processor::~Processor()
{
    Design::destroy(active_);
    Design::destroy(incoming_);
    Design::destroy(pending_);
    Design::destroy(retired_);
    for (double *ring : rings_) {
        std::free(ring);
    }
    std::free(scratch_);
}

void Processor::activate(const Settings &settings, bool enabled)
{
    Design::destroy(incoming_);
    Design::destroy(pending_);
    Design::destroy(retired_);
    incoming_ = pending_ = retired_ = nullptr;
    fade_ = 0;
    // The replacement is made before the old design goes, so active_ is never null here. This
    // needs an instance whose ok() was true.
    if (!(active_->settings() == settings)) {
        Design *design = Design::create(settings, channels_, designs_);
        if (design != nullptr) { // out of memory: the running design stays
            Design::destroy(active_);
            active_ = design;
        }
    }
    active_->reset();
    for (int channel = 0; channel < channels_; ++channel) {
        std::memset(rings_[channel], 0, sizeof(double) * kRingSize);
    }
    next_ = 0;
    enabled_ = enabled;
    wet_ = enabled ? kFadeFrames : 0;
}

// The newest design answers first; comparing with active_ during a crossfade would request the
// same change again.
const Settings &Processor::target() const
{
    if (pending_ != nullptr) {
        return pending_->settings();
    }
    if (incoming_ != nullptr) {
        return incoming_->settings();
    }
    return active_->settings();
}

bool Processor::offer(Design *design)
{
    // The end of a crossfade overwrites retired_ unchecked, so it must be empty before a new one
    // can start. On false the design stays with the caller.
    if (busy() || retired_ != nullptr) {
        return false;
    }
    pending_ = design;
    return true;
}

Design *Processor::takeRetired()
{
    Design *design = retired_;
    retired_ = nullptr;
    return design;
}

int Processor::latency() const
{
    if (pending_ != nullptr) {
        return pending_->latency();
    }
    return (incoming_ != nullptr ? incoming_ : active_)->latency();
}

void Processor::run(const float *const *in, float *const *out, std::uint32_t count, bool enabled)
{
    // Priming comes before runChunk() writes new samples, while the ring holds only input before
    // next_.
    if (pending_ != nullptr && incoming_ == nullptr) {
        // The new design starts from the recent input, as if it had run all along.
        for (int channel = 0; channel < channels_; ++channel) {
            pending_->prime(channel, rings_[channel], next_);
        }
        incoming_ = pending_;
        pending_ = nullptr;
        fade_ = 0;
    }
    enabled_ = enabled;
    for (std::uint32_t done = 0; done < count;) {
        const int n = static_cast<int>(count - done < kChunk ? count - done : kChunk);
        runChunk(in, out, done, n);
        done += static_cast<std::uint32_t>(n);
    }
}

void Processor::runChunk(const float *const *in, float *const *out, std::uint32_t offset, int count)
{
    double *const input[2] = {scratch_, scratch_ + kChunk};
    double *const filtered = scratch_ + 2 * kChunk;
    double *const incoming = scratch_ + 3 * kChunk;
    // All channels are copied before any output is written, because an output buffer may also be
    // an input buffer.
    for (int channel = 0; channel < channels_; ++channel) {
        const float *source = in[channel] + offset;
        double *ring = rings_[channel];
        for (int i = 0; i < count; ++i) {
            input[channel][i] = static_cast<double>(source[i]);
            ring[(next_ + static_cast<std::uint64_t>(i)) & kRingMask] = input[channel][i];
        }
    }

    // The fades of this chunk, frame by frame: the same for every channel.
    const int step = enabled_ ? 1 : -1;
    const bool steady = incoming_ == nullptr && wet_ == (enabled_ ? kFadeFrames : 0);
    for (int channel = 0; channel < channels_; ++channel) {
        float *target = out[channel] + offset;
        const double *ring = rings_[channel];
        // The design also runs while bypassed, so its state is current when the bypass ends.
        active_->process(channel, input[channel], filtered, count, ring, next_);
        if (steady && enabled_) {
            for (int i = 0; i < count; ++i) {
                target[i] = static_cast<float>(filtered[i]);
            }
            continue;
        }
        if (incoming_ != nullptr) {
            incoming_->process(channel, input[channel], incoming, count, ring, next_);
        }
        // Dry samples are delayed by each design's own latency to line up with its output. Near
        // the start the subtraction wraps, harmlessly: 0 - 10 masks to ring[32758], which
        // activate() cleared.
        const auto delayOld = static_cast<std::uint64_t>(active_->latency());
        const auto delayNew =
            static_cast<std::uint64_t>(incoming_ != nullptr ? incoming_->latency() : 0);
        // Local copies let both channels start from the same fade position; the members move on
        // afterwards.
        int wet = wet_;
        int fade = fade_;
        for (int i = 0; i < count; ++i) {
            const std::uint64_t at = next_ + static_cast<std::uint64_t>(i);
            wet += step;
            wet = wet < 0 ? 0 : (wet > kFadeFrames ? kFadeFrames : wet);
            double value = bypassMix(filtered[i], ring[(at - delayOld) & kRingMask], wet);
            if (incoming_ != nullptr) {
                const double fresh = bypassMix(incoming[i], ring[(at - delayNew) & kRingMask], wet);
                fade = fade < kFadeFrames ? fade + 1 : kFadeFrames;
                if (fade >= kFadeFrames) {
                    value = fresh;
                } else {
                    const double w = fadeWeight(fade);
                    value = (1.0 - w) * value + w * fresh;
                }
            }
            target[i] = static_cast<float>(value);
        }
    }

    // Advance the fades as the loop above did for each channel.
    for (int i = 0; i < count; ++i) {
        wet_ += step;
        wet_ = wet_ < 0 ? 0 : (wet_ > kFadeFrames ? kFadeFrames : wet_);
    }
    if (incoming_ != nullptr) {
        // With fade_ at 200, a chunk of 100 stops at 256 and the designs change places.
        fade_ = fade_ + count < kFadeFrames ? fade_ + count : kFadeFrames;
        if (fade_ >= kFadeFrames) {
            retired_ = active_;
            active_ = incoming_;
            incoming_ = nullptr;
            fade_ = 0;
        }
    }
    next_ += static_cast<std::uint64_t>(count);
}

} // namespace tobremak::plugins
