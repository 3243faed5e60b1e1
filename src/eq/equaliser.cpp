// Equaliser channel: one band raised by mixing in the band-pass output, or lowered by mixing the
// band-stop output with the attenuated input. Both filters see every block, whatever the gain, so a
// change of gain, even of its sign, switches to a filter that has already settled. The direct input
// term is added undelayed, against filter outputs that lag by (length - 1) / 2 samples: hosts are
// tuned to the response of this mix as it stands.
//
// With the default convolution installed, a filter whose output is overwritten is not convolved at
// all: its ring takes the block's samples exactly where the convolution would have stored them, so
// the record ends in the same state at the cost of a copy.
#include "fir/convolution.h"
#include "fir/fast_convolution.h"

#include <tobremak.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The number of taps: length truncated toward zero, or 0 (an invalid length) when length is NaN
// or its truncation does not fit an int. The range is checked first, as the conversion of a value
// that does not fit is undefined.
int tapsFromLength(double length)
{
    constexpr double below = static_cast<double>(INT_MIN) - 1.0;
    constexpr double above = static_cast<double>(INT_MAX) + 1.0;
    if (length > below && length < above) {
        return static_cast<int>(length);
    }
    return 0;
}

void copyBlock(double *out, const double *in, int count)
{
    std::memcpy(out, in, sizeof(double) * static_cast<std::size_t>(count));
}

// Leaves the filter's ring and position as the default convolution of the block would, without
// computing an output.
void advanceHistory(TOBREMA_FIR &fir, const double *in, int count)
{
    fir.pos = tobremak::storeBlock(fir.history, in, fir.length, count, fir.pos);
}

// Runs the filter whose output the mix uses through the default convolution.
void convolve(TOBREMA_FIR &fir, double *out, const double *in, int count)
{
    fir.pos =
        tobremak::defaultFIRRoutine(fir.coeffs, fir.history, out, in, fir.length, count, fir.pos);
}

bool isLinearFilter(const TOBREMA_FIR &fir)
{
    return fir.kind >= TOBREMA_LOWPASS && fir.kind <= TOBREMA_BANDSTOP;
}

} // namespace

extern "C" int TOBREMA_initEQUCh(TOBREMA_EQUCh *eq, double sampleRate, double length, double freq1,
                                 double freq2, double range)
{
    if (eq == nullptr) {
        return TOBREMA_ERR_NULL_RECORD;
    }
    const int taps = tapsFromLength(length);
    // Both filters are set up in copies of the members and written back only when both succeeded,
    // so a failure leaves every byte of the channel as it was.
    TOBREMA_FIR bandPass;
    TOBREMA_FIR bandStop;
    std::memcpy(&bandPass, &eq->bandPass, sizeof bandPass);
    std::memcpy(&bandStop, &eq->bandStop, sizeof bandStop);
    int status = TOBREMA_initFIR(&bandPass, sampleRate, taps, TOBREMA_BANDPASS, freq1, freq2,
                                 TOBREMA_WINDOW_SINC, 1.0);
    if (status != TOBREMA_OK) {
        return status;
    }
    status = TOBREMA_initFIR(&bandStop, sampleRate, taps, TOBREMA_BANDSTOP, freq1, freq2,
                             TOBREMA_WINDOW_SINC, 1.0);
    if (status != TOBREMA_OK) {
        TOBREMA_doneFIR(&bandPass);
        return status;
    }
    std::memcpy(&eq->bandPass, &bandPass, sizeof bandPass);
    std::memcpy(&eq->bandStop, &bandStop, sizeof bandStop);
    eq->range = std::fabs(range);
    eq->sampleRate = sampleRate;
    eq->gainDB = 0.0;
    eq->gainFactor = 1.0;
    return TOBREMA_OK;
}

extern "C" void TOBREMA_setEQUChK(TOBREMA_EQUCh *eq, double gainDB)
{
    if (eq == nullptr) {
        return;
    }
    double gain = gainDB;
    if (gain < -eq->range) {
        gain = -eq->range;
    }
    if (gain > eq->range) {
        gain = eq->range;
    }
    eq->gainDB = gain;
    // From the magnitude: the sign only chooses between boost and cut.
    eq->gainFactor = std::pow(10.0, std::fabs(gain) / 20.0);
}

extern "C" void TOBREMA_doEQUCh(TOBREMA_EQUCh *eq, double *out, const double *in, int count)
{
    if (eq == nullptr || count <= 0) {
        return;
    }
    if (eq->sampleRate == 0.0) {
        copyBlock(out, in, count); // released
        return;
    }
    // With the default routine installed, only the filter whose output is used is convolved; with
    // a host's routine both filters run through TOBREMA_doFIR, the one whose output is used last,
    // the other only to keep its history current.
    const bool direct = tobremak::installedFIRRoutine() == tobremak::defaultFIRRoutine &&
                        isLinearFilter(eq->bandPass) && isLinearFilter(eq->bandStop);
    if (eq->gainDB > 0.0) {
        if (direct) {
            advanceHistory(eq->bandStop, in, count);
            convolve(eq->bandPass, out, in, count);
        } else {
            TOBREMA_doFIR(&eq->bandStop, out, in, count);
            TOBREMA_doFIR(&eq->bandPass, out, in, count);
        }
        for (int i = 0; i < count; ++i) {
            out[i] = eq->gainFactor * out[i] + in[i];
        }
    } else if (eq->gainDB < 0.0) {
        if (direct) {
            advanceHistory(eq->bandPass, in, count);
            convolve(eq->bandStop, out, in, count);
        } else {
            TOBREMA_doFIR(&eq->bandPass, out, in, count);
            TOBREMA_doFIR(&eq->bandStop, out, in, count);
        }
        for (int i = 0; i < count; ++i) {
            out[i] = in[i] / eq->gainFactor + out[i];
        }
    } else { // 0 dB or NaN: an exact copy
        if (direct) {
            advanceHistory(eq->bandPass, in, count);
            advanceHistory(eq->bandStop, in, count);
        } else {
            TOBREMA_doFIR(&eq->bandPass, out, in, count);
            TOBREMA_doFIR(&eq->bandStop, out, in, count);
        }
        copyBlock(out, in, count);
    }
}

extern "C" void TOBREMA_doneEQUCh(TOBREMA_EQUCh *eq)
{
    if (eq == nullptr) {
        return;
    }
    TOBREMA_doneFIR(&eq->bandPass);
    TOBREMA_doneFIR(&eq->bandStop);
    eq->sampleRate = 0.0;
}
