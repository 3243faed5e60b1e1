// Equaliser channel: one band raised by mixing in the band-pass output, or lowered by mixing the
// band-stop output with the attenuated input. Both filters see every block, whatever the gain, so a
// change of gain, even of its sign, switches to a filter that has already settled. The direct input
// term is added undelayed, against filter outputs that lag by (length - 1) / 2 samples: the
// channel's response is that of this sum, with the ripple of the two misaligned paths.
//
// Both bands are linear filters until the channel is released, so they run through the linear
// path alone (fir.h's filterLinearBlock). Each block filters the band whose output the mix uses
// and only feeds the other (feedBlock): with the default convolution installed, its ring takes the
// block's samples without a convolution. The mix writes every NaN as the canonical one, whatever
// NaNs the filter and the input held.
#include "fir/fir.h"
#include "fir/routine.h"
#include "frame/canonical_nan.h"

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

// out holds the used filter's output. A boost adds gainFactor times the band to the input, a cut
// adds the input divided by gainFactor to the rest of the spectrum; every NaN comes out canonical.
void mixBand(double *out, const double *in, int count, bool boost, double gainFactor)
{
    if (boost) {
        for (int i = 0; i < count; ++i) {
            out[i] = tobremak::canonicalNaN(gainFactor * out[i] + in[i]);
        }
    } else {
        for (int i = 0; i < count; ++i) {
            out[i] = tobremak::canonicalNaN(in[i] / gainFactor + out[i]);
        }
    }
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
    int status = tobremak::initFilter(&bandPass, sampleRate, taps, TOBREMA_BANDPASS, freq1, freq2,
                                      TOBREMA_WINDOW_SINC, 1.0);
    if (status != TOBREMA_OK) {
        return status;
    }
    status = tobremak::initFilter(&bandStop, sampleRate, taps, TOBREMA_BANDSTOP, freq1, freq2,
                                  TOBREMA_WINDOW_SINC, 1.0);
    if (status != TOBREMA_OK) {
        tobremak::releaseFilter(bandPass);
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
    // A boost mixes in the band-pass, a cut the band-stop; at 0 dB or NaN the block passes as it
    // is. One read of the installed routine for both filters. The filter whose output is not used
    // is fed first, so the used one's output is what out holds for the mix.
    const bool boost = eq->gainDB > 0.0;
    const bool cut = eq->gainDB < 0.0;
    TOBREMA_FIR &used = boost ? eq->bandPass : eq->bandStop;
    TOBREMA_FIR &other = boost ? eq->bandStop : eq->bandPass;
    const TOBREMA_FIRRoutine routine = tobremak::installedFIRRoutine();
    tobremak::feedBlock(other, routine, out, in, count);
    if (!boost && !cut) {
        tobremak::feedBlock(used, routine, out, in, count);
        copyBlock(out, in, count);
        return;
    }
    tobremak::filterLinearBlock(used, routine, out, in, count);
    mixBand(out, in, count, boost, eq->gainFactor);
}

extern "C" void TOBREMA_doneEQUCh(TOBREMA_EQUCh *eq)
{
    if (eq == nullptr) {
        return;
    }
    tobremak::releaseFilter(eq->bandPass);
    tobremak::releaseFilter(eq->bandStop);
    eq->sampleRate = 0.0;
}
