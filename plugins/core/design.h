// One filter design of a plugin: its settings, taken from the controls, and the library records
// that run it, one per channel. Designs are made and destroyed off the audio thread; the audio
// thread only runs, resets and primes them.
#ifndef TOBREMAK_PLUGINS_DESIGN_H
#define TOBREMAK_PLUGINS_DESIGN_H

#include "core/catalogue.h"

#include <tobremak.h>

#include <cstdint>

namespace tobremak::plugins {

// The input ring every design reads its delayed and priming samples from: the last kRingSize
// input samples of a channel, sample n at ring[n & kRingMask].
constexpr int kRingSize = 32768;
constexpr std::uint64_t kRingMask = kRingSize - 1;

// The longest filter the automatic low-pass and high-pass search tries.
constexpr int kLongestAutomatic = 32767;

// A design's settings, every value already clamped to what the records accept.
struct Settings {
    int effect = 0; // index into kEffects
    double sampleRate = 0.0;
    int length = 0;     // taps or window
    double freq1 = 0.0; // cut-off or lower edge, Hz
    double freq2 = 0.0; // upper edge, Hz; 0.0 for low-pass and high-pass
    double gainDB = 0.0;
    double attenuation = 0.0; // dB; 0.0 designs with `length` as given

    bool operator==(const Settings &) const = default;
};

// The settings the controls ask for. controls: the effect's control values in the order of its
// table (a null pointer for a control the host did not connect, which reads as its default).
// NaN reads as the default; values are clamped to the port's range, taps and windows rounded to
// the nearest whole number and made odd, frequencies held below half the sample rate, and band
// edges swapped when they arrive the wrong way round.
Settings settingsFromControls(int effect, double sampleRate, const float *const *controls);

// A control value clamped to its port's range; NaN reads as the port's default.
double clampControl(const ControlSpec &entry, float value);

class Design;

// Every design made for one instance, the one running and those on their way in a host's worker
// queues alike. A host may drop those queues when it closes an instance (some do, at shutdown), so
// the list, not the messages, owns the designs: whatever is still in it goes with it. Only the
// functions that make or destroy designs touch it, and a host never runs two of them at once for
// one instance (the worker's work, or the instantiation functions), so it needs no lock.
class DesignList {
  public:
    DesignList() = default;
    ~DesignList();
    DesignList(const DesignList &) = delete;
    DesignList &operator=(const DesignList &) = delete;

  private:
    friend class Design;
    Design *first_ = nullptr;
};

class Design {
  public:
    // Designs the filters of settings for channels channels (1 or 2), kept in owner until
    // destroyed. Allocates; null when memory runs out or the settings cannot be designed.
    static Design *create(const Settings &settings, int channels, DesignList &owner);
    // Frees design (null: nothing) and takes it out of its list.
    static void destroy(Design *design);

    const Settings &settings() const { return settings_; }
    int latency() const { return latency_; }

    // Back to silence in every record, as after create.
    void reset();
    // The records' state as if they had filtered the samples the ring holds before `next`
    // (the index of the next input sample).
    void prime(int channel, const double *ring, std::uint64_t next);
    // Filters count samples of one channel: in, already written to the ring at next .. next +
    // count - 1; out: count doubles, written.
    void process(int channel, const double *in, double *out, int count, const double *ring,
                 std::uint64_t next);

  private:
    Design() = default;
    friend class DesignList;

    DesignList *owner_ = nullptr;
    Design *previous_ = nullptr; // in owner_'s list; run() never reads these
    Design *next_ = nullptr;
    Settings settings_;
    int channels_ = 0;
    int latency_ = 0;
    bool equaliser_ = false;
    double equaliserFactor_ = 0.0; // 10^(dB / 20) - 1
    TOBREMA_FIR records_[2] = {};
};

// The whole-stopband automatic design: the shortest odd length from 7 to kLongestAutomatic whose
// response lies at or below -attenuation dB at every point of the stopband grid. Returns the
// length with the filter set up in *fir, or 0 with *fir untouched when no length passes or the
// low-pass has no stopband below half the sample rate.
int designWholeStopband(TOBREMA_FIR *fir, int kind, double sampleRate, double cutoff,
                        double attenuation);

} // namespace tobremak::plugins

#endif
