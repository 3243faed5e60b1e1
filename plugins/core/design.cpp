/*
 * Turns raw control values into filter settings, builds one FIR record per channel from them, and
 * runs blocks through those records. Control values are clamped and ordered first, then
 * Design::create allocates the filters and links the design into its owner's list, where it stays
 * until destroy. Before a channel is processed its history is either cleared by reset or loaded by
 * prime from a ring of past input. The equaliser reads the same ring again during processing for
 * its delayed direct signal.
 */
#include "core/design.h"

#include "fir/kinds.h"
#include "fir/rank.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tobremak::plugins {
namespace {

// The command's filters: the sinc window, whose parameter has no effect but must be above 0.
constexpr int kWindowType = TOBREMA_WINDOW_SINC;
constexpr double kWindowParam = 1.0;

// Rounds to the nearest whole number, then moves an even result up by one: 100.4 gives 100 and
// then 101, 101.5 gives 102 and then 103. An odd length makes the delay (length - 1) / 2 a whole
// number of samples.
int oddLength(double value)
{
    const int whole = static_cast<int>(std::floor(value + 0.5));
    return whole % 2 == 0 ? whole + 1 : whole;
}

} // namespace

// NaN must be caught first: its comparisons are all false, so std::clamp would hand it back.
// Infinities need no such case and end at the minimum or maximum.
double clampControl(const ControlSpec &entry, float value)
{
    if (std::isnan(value)) {
        return entry.fallback;
    }
    return std::clamp(static_cast<double>(value), static_cast<double>(entry.minimum),
                      static_cast<double>(entry.maximum));
}

// A control whose pointer is null reads as its default, so the result is usable before each port
// is connected.
Settings settingsFromControls(int effect, double sampleRate, const float *const *controls)
{
    const EffectSpec &entry = kEffects[effect];
    double values[kMostControls] = {};
    for (int i = 0; i < entry.controlCount; ++i) {
        values[i] = controls[i] != nullptr ? clampControl(entry.controls[i], *controls[i])
                                           : entry.controls[i].fallback;
    }
    // The records take frequencies below half the sample rate only.
    const double highest = std::nextafter(0.5 * sampleRate, 0.0);
    // At 44100 Hz a setting of 40000 becomes the largest double below 22050, instead of making the
    // filter's set-up fail.
    const auto frequency = [highest](double hz) { return std::min(hz, highest); };

    Settings settings;
    settings.effect = effect;
    settings.sampleRate = sampleRate;
    switch (entry.family) {
    case Family::Edge:
        settings.freq1 = frequency(values[kEdgeCutoff]);
        settings.length = oddLength(values[kEdgeTaps]);
        settings.attenuation = values[kEdgeAttenuation];
        break;
    case Family::Band:
    case Family::Equaliser: {
        const bool equaliser = entry.family == Family::Equaliser;
        const double low = frequency(values[equaliser ? kEqLow : kBandLow]);
        const double high = frequency(values[equaliser ? kEqHigh : kBandHigh]);
        // Crossed edges are swapped, not rejected: low 3000 with high 300 gives the band 300 to
        // 3000.
        settings.freq1 = std::min(low, high);
        settings.freq2 = std::max(low, high);
        settings.length = oddLength(values[equaliser ? kEqTaps : kBandTaps]);
        settings.gainDB = equaliser ? values[kEqGain] : 0.0;
        break;
    }
    case Family::Rank:
        settings.length = oddLength(values[kRankWindow]);
        break;
    }
    return settings;
}

// Tries odd lengths from 7 upward and returns the first whose response stays at or below
// -attenuation over the whole stopband, which begins an octave from the cut-off: 2000 Hz upward
// for a 1000 Hz low-pass, 50 Hz downward for a 100 Hz high-pass. Returns 0 with fir unchanged when
// none is found. On success fir receives the buffers, so it must own none beforehand.
int designWholeStopband(TOBREMA_FIR *fir, int kind, double sampleRate, double cutoff,
                        double attenuation)
{
    const bool lowpass = kind == TOBREMA_LOWPASS;
    const double nyquist = sampleRate / 2.0;
    const double f0 = lowpass ? 2.0 * cutoff : cutoff / 2.0;
    const double farEnd = lowpass ? nyquist : 0.0;
    if (lowpass && f0 >= nyquist) {
        return 0; // no stopband below half the sample rate
    }
    for (int n = 7; n <= kLongestAutomatic; n += 2) {
        TOBREMA_FIR trial = {};
        // A failed set-up leaves the trial without buffers, so returning here leaks nothing.
        if (TOBREMA_initFIR(&trial, sampleRate, n, kind, cutoff, 0.0, kWindowType, kWindowParam) !=
            TOBREMA_OK) {
            return 0;
        }
        // The grid runs from f0 in steps of fs / (32 n) while strictly inside the band, then
        // takes the band's far end; the first point above -attenuation rejects the length.
        bool passes = TOBREMA_calcAFC_dB(&trial, f0) <= -attenuation;
        if (passes) {
            // The grid gets finer as the filter grows, because longer filters have narrower
            // ripples: 101 taps at 44100 Hz give steps of about 13.6 Hz. Multiplying by k keeps
            // rounding errors from adding up along the way.
            const double step = sampleRate / (32.0 * n);
            for (double k = 1.0;; k += 1.0) {
                const double f = lowpass ? f0 + k * step : f0 - k * step;
                // Written as a negated comparison so that a NaN frequency also ends the loop.
                if (lowpass ? !(f < nyquist) : !(f > 0.0)) {
                    break;
                }
                if (TOBREMA_calcAFC_dB(&trial, f) > -attenuation) {
                    passes = false;
                    break;
                }
            }
        }
        if (passes && TOBREMA_calcAFC_dB(&trial, farEnd) > -attenuation) {
            passes = false;
        }
        // The copy hands the trial's two buffers to fir; calling TOBREMA_doneFIR on the trial here
        // would free them under the new owner.
        if (passes) {
            *fir = trial;
            return n;
        }
        TOBREMA_doneFIR(&trial);
    }
    return 0;
}

// There is no step to the next element because destroy unlinks the head and so moves first_ on.
DesignList::~DesignList()
{
    while (first_ != nullptr) {
        Design::destroy(first_);
    }
}

// Returns null if memory or a filter's set-up fails, and leaves nothing in the list then. The
// owner keeps the design's links and must outlive it, since destroy writes to the owner when the
// head goes.
Design *Design::create(const Settings &settings, int channels, DesignList &owner)
{
    Design *design = new (std::nothrow) Design;
    if (design == nullptr) {
        return nullptr;
    }
    design->owner_ = &owner;
    design->next_ = owner.first_;
    if (owner.first_ != nullptr) {
        owner.first_->previous_ = design;
    }
    owner.first_ = design;
    design->settings_ = settings;
    design->channels_ = channels;
    // destroy passes every record to TOBREMA_doneFIR, including those no set-up has reached, so
    // each starts out marked as released.
    for (auto &record : design->records_) {
        record.kind = TOBREMA_RELEASED;
    }
    const EffectSpec &entry = kEffects[settings.effect];
    design->equaliser_ = entry.family == Family::Equaliser;
    if (design->equaliser_) {
        // With g = 10^(gainDB / 20), adding (g - 1) times the band to the delayed input brings the
        // band to gain g. For +6 dB the factor is about 0.995, for -6 dB about -0.499.
        design->equaliserFactor_ = std::pow(10.0, settings.gainDB / 20.0) - 1.0;
    }

    int length = settings.length;
    int first = 0;
    if (entry.family == Family::Edge && settings.attenuation > 0.0) {
        // Without a design that reaches the attenuation, the taps control stands.
        const int found = designWholeStopband(&design->records_[0], entry.kind, settings.sampleRate,
                                              settings.freq1, settings.attenuation);
        // The search has already set up channel 0, so the loop starts at 1: a second set-up would
        // lose the buffers. The other channels take the same length and so the same delay.
        if (found > 0) {
            length = found;
            first = 1;
        }
    }
    for (int channel = first; channel < channels; ++channel) {
        const int status =
            isRankKind(entry.kind)
                ? TOBREMA_initFIR(&design->records_[channel], settings.sampleRate, length,
                                  entry.kind, 0.0, 0.0, kWindowType, kWindowParam)
                : TOBREMA_initFIR(&design->records_[channel], settings.sampleRate, length,
                                  entry.kind, settings.freq1, settings.freq2, kWindowType,
                                  kWindowParam);
        // Channels finished so far own buffers; destroy frees them and unlinks the design.
        if (status != TOBREMA_OK) {
            destroy(design);
            return nullptr;
        }
    }
    design->latency_ = (length - 1) / 2;
    return design;
}

void Design::destroy(Design *design)
{
    if (design == nullptr) {
        return;
    }
    for (auto &record : design->records_) {
        TOBREMA_doneFIR(&record);
    }
    // A design without a predecessor is the head, so the owner's pointer has to move instead.
    if (design->previous_ != nullptr) {
        design->previous_->next_ = design->next_;
    } else {
        design->owner_->first_ = design->next_;
    }
    if (design->next_ != nullptr) {
        design->next_->previous_ = design->previous_;
    }
    delete design;
}

// Makes each channel behave as if it had heard only silence. For the linear kinds coeffs holds the
// kernel and must survive.
void Design::reset()
{
    for (int channel = 0; channel < channels_; ++channel) {
        TOBREMA_FIR &fir = records_[channel];
        const auto bytes = sizeof(double) * static_cast<std::size_t>(fir.length);
        std::memset(fir.history, 0, bytes);
        if (isRankKind(fir.kind)) {
            std::memset(fir.coeffs, 0, bytes); // the sorted window of silence
        }
        fir.pos = 0;
    }
}

// Lets a new design carry on in mid-signal as if it had been running already. next is the index
// just after the newest sample: with length 5 and next 100, samples 95 to 99 go to history[0] to
// history[4]. The rank kinds also need their sorted window to match that history.
void Design::prime(int channel, const double *ring, std::uint64_t next)
{
    TOBREMA_FIR &fir = records_[channel];
    const auto length = static_cast<std::uint64_t>(fir.length);
    // history[pos] is the oldest of the last length samples: the ring's oldest first, pos 0.
    for (std::uint64_t i = 0; i < length; ++i) {
        fir.history[i] = ring[(next - length + i) & kRingMask];
    }
    fir.pos = 0;
    if (isRankKind(fir.kind)) {
        sortWindow(fir);
    }
}

// in[0] has ring index next. With 101 taps the delay is 50, so out[0] is mixed with ring[next -
// 50] and out[50] with ring[next]; the ring must therefore hold the current block before the call.
// As the direct signal comes from the ring, out may be the same block as in.
void Design::process(int channel, const double *in, double *out, int count, const double *ring,
                     std::uint64_t next)
{
    TOBREMA_doFIR(&records_[channel], out, in, count);
    if (equaliser_) {
        // out = x delayed by the band-pass's latency + k * band-pass: one product, one sum; a NaN
        // the mix makes is the one quiet NaN the command writes, whatever the operands' NaNs.
        const double k = equaliserFactor_;
        const auto delay = static_cast<std::uint64_t>(latency_);
        const double quietNaN = std::bit_cast<double>(std::uint64_t{0x7ff8000000000000});
        for (int i = 0; i < count; ++i) {
            const double delayed = ring[(next + static_cast<std::uint64_t>(i) - delay) & kRingMask];
            const double mixed = delayed + k * out[i];
            out[i] = mixed == mixed ? mixed : quietNaN;
        }
    }
}

} // namespace tobremak::plugins
