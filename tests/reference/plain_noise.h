// The noise generators' plain per-sample loops: the oracle that the library's generators must match
// bit for bit, in the tests and side by side in the benchmark (where the white loop is also the
// plain, unshared generator to beat).
//
// The values come from the random source's generator written out from its definition, one step
// per value, over the state of the stream handed in, which is left past the values drawn.
#pragma once

#include "frame/random.h"
#include "reference/plain_canonical_nan.h"

#include <cstdint>

namespace reference {

// One generator step: state = state * 1103515245 + 12345 modulo 2^32; the value, 0 .. 32767, is
// bits 16 to 30 of the new state.
inline int plainNextRandom(std::uint32_t &state)
{
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) & 0x7fffu);
}

// out[i] = r * (2 amplitude / 32767) - amplitude for the stream's next count values r, a NaN the
// canonical one.
inline void plainWhiteNoise(tobremak::RandomStream &random, double amplitude, double *out,
                            int count)
{
    std::uint32_t state = random.state();
    const double scale = (amplitude + amplitude) / 32767.0;
    for (int i = 0; i < count; ++i) {
        out[i] = canonical(static_cast<double>(plainNextRandom(state)) * scale - amplitude);
    }
    random = tobremak::RandomStream(state);
}

// One sample of Paul Kellet's refined pink-noise filter on white input w: its seven state values
// b0 .. b6 in state[0 .. 6] (six first-order sections, the input itself and b6, the previous
// input's delayed tap, summed left to right), the output returned.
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

// The pink filter over white input r * (amplitude / 65534) - amplitude / 4 (a NaN the canonical
// one), its state carried from call to call; a NaN output is the canonical one.
inline void plainPinkNoise(tobremak::RandomStream &random, double amplitude, double *state,
                           double *out, int count)
{
    std::uint32_t generator = random.state();
    const double scale = amplitude / 65534.0;
    for (int i = 0; i < count; ++i) {
        const double w =
            canonical(static_cast<double>(plainNextRandom(generator)) * scale - amplitude * 0.25);
        out[i] = canonical(plainPinkStep(state, w));
    }
    random = tobremak::RandomStream(generator);
}

} // namespace reference
