// Frequency response of the linear kinds from their taps, by the direct sum of the transform.
#include "fir/response.h"

#include "fir/kinds.h"
#include "frame/angles.h"

#include <cmath>

namespace tobremak {

double responseMagnitude(const TOBREMA_FIR *fir, double freq)
{
    if (fir == nullptr) {
        return 0.0;
    }
    if (isRankKind(fir->kind)) {
        return 1.0; // rank filters have no linear response
    }
    if (!isLinearKind(fir->kind)) {
        return 0.0;
    }
    const double omega = (kTwoPi * freq) / fir->sampleRate; // radians per sample
    double re = fir->coeffs[0];
    double im = 0.0;
    for (int k = 1; k < fir->length; ++k) {
        // Each angle from its own product, never accumulated, so no rounding builds up along taps.
        const double t = k * omega;
        re = re + fir->coeffs[k] * std::cos(t);
        im = im + (-fir->coeffs[k]) * std::sin(t);
    }
    return std::sqrt(re * re + im * im);
}

double responseDecibels(const TOBREMA_FIR *fir, double freq)
{
    const double magnitude = responseMagnitude(fir, freq);
    if (magnitude == 0.0) {
        return -1000.0; // only an exact zero; tiny magnitudes keep their large negative dB value
    }
    return 20.0 * std::log10(magnitude);
}

} // namespace tobremak

extern "C" double TOBREMA_calcAFC(const TOBREMA_FIR *fir, double freq)
{
    return tobremak::responseMagnitude(fir, freq);
}

extern "C" double TOBREMA_calcAFC_dB(const TOBREMA_FIR *fir, double freq)
{
    return tobremak::responseDecibels(fir, freq);
}
