// White and pink noise on an oscillator record. Each sample takes exactly one value (0 .. 32767) of
// the shared random source; a call reserves all of its values at once, so it costs one atomic
// operation however long the block, and concurrent calls never share a value. The values come as
// a block draw that scales them in vector lanes (drawScaled); the pink filter then runs sample by
// sample in its fixed order over a chunk of them at a time.
#include <tobremak.h>

#include "frame/random.h"
#include "generators/scaled_draws.h"

extern "C" void TOBREMA_WhiteNoiseOsc(TOBREMA_Osc *osc, double *out, int count)
{
    if (osc == nullptr || count <= 0) {
        return;
    }
    const double amplitude = osc->amplitude;
    // r = 0 gives -amplitude, r = 32767 gives +amplitude: 2^15 evenly spaced values.
    const double scale = (amplitude + amplitude) / 32767.0;
    tobremak::RandomStream random = tobremak::takeRandom(count);
    tobremak::drawScaled(random, out, count, scale, amplitude);
}

// Paul Kellet's refined pink-noise filter: six first-order sections and one delayed tap over a
// white input in -amplitude/4 .. +amplitude/4, plus the input itself.
extern "C" void TOBREMA_PinkNoiseOsc(TOBREMA_Osc *osc, double *out, int count)
{
    if (osc == nullptr || count <= 0) {
        return;
    }
    const double amplitude = osc->amplitude;
    // 65534 is twice the largest draw, so r * scale spans 0 .. amplitude/2.
    const double scale = amplitude / 65534.0;
    const double centre = amplitude * 0.25;
    double *state = osc->pinkState;
    double b0 = state[0];
    double b1 = state[1];
    double b2 = state[2];
    double b3 = state[3];
    double b4 = state[4];
    double b5 = state[5];
    double b6 = state[6];
    tobremak::RandomStream random = tobremak::takeRandom(count);
    // The white inputs of one chunk: 4 KiB of stack.
    constexpr int kChunk = 512;
    double white[kChunk];
    for (int start = 0, chunk = 0; start < count; start += chunk) {
        chunk = count - start < kChunk ? count - start : kChunk;
        tobremak::drawScaled(random, white, chunk, scale, centre);
        double *chunkOut = out + start;
        for (int i = 0; i < chunk; ++i) {
            const double w = white[i];
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.969 * b2 + w * 0.153852;
            b3 = 0.8665 * b3 + w * 0.3104856;
            b4 = 0.55 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.016898;
            // Summed left to right; b6 is still the previous sample's.
            chunkOut[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
            b6 = w * 0.115926;
        }
    }
    state[0] = b0;
    state[1] = b1;
    state[2] = b2;
    state[3] = b3;
    state[4] = b4;
    state[5] = b5;
    state[6] = b6;
}
