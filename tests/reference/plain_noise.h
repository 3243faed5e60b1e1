// The noise generators' plain per-sample loops over a private run of the random source: the oracle
// that the library's generators must match bit for bit, in the tests and side by side in the
// benchmark (where the white loop is also the plain, unshared generator to beat).
#pragma once

#include "frame/random.h"

namespace reference {

// out[i] = r * (2 amplitude / 32767) - amplitude for the stream's next count values r.
inline void plainWhiteNoise(tobremak::RandomStream &random, double amplitude, double *out,
                            int count)
{
    const double scale = (amplitude + amplitude) / 32767.0;
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<double>(random.next()) * scale - amplitude;
    }
}

// One sample of Paul Kellet's refined pink-noise filter on white input w: its seven state values
// b0 .. b6 in state[0 .. 6], the output returned.
inline double plainPinkStep(double *state, double w)
{
    state[0] = 0.99886 * state[0] + w * 0.0555179;
    state[1] = 0.99332 * state[1] + w * 0.0750759;
    state[2] = 0.969 * state[2] + w * 0.153852;
    state[3] = 0.8665 * state[3] + w * 0.3104856;
    state[4] = 0.55 * state[4] + w * 0.5329522;
    state[5] = -0.7616 * state[5] - w * 0.016898;
    const double out =
        state[0] + state[1] + state[2] + state[3] + state[4] + state[5] + state[6] + w * 0.5362;
    state[6] = w * 0.115926;
    return out;
}

// The pink filter over white input r * (amplitude / 65534) - amplitude / 4, its state carried from
// call to call.
inline void plainPinkNoise(tobremak::RandomStream &random, double amplitude, double *state,
                           double *out, int count)
{
    const double scale = amplitude / 65534.0;
    for (int i = 0; i < count; ++i) {
        const double w = static_cast<double>(random.next()) * scale - amplitude * 0.25;
        out[i] = plainPinkStep(state, w);
    }
}

} // namespace reference
