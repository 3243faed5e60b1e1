// White and pink noise on an oscillator record. Each sample takes exactly one value (0 .. 32767) of
// the shared random source; a call reserves all of its values at once, so it costs one atomic
// operation however long the block, and concurrent calls never share a value. The values come as
// a block draw that scales them in vector lanes (drawScaled); the pink filter then runs
// over them in place, its six sections side by side in vector lanes (pink_filter.h). A NaN or
// infinite amplitude gives NaN samples, which the draw writes as the canonical NaN; the pink filter
// (whose state may hold a NaN from then on) is followed by a pass that does the same.
#include <tobremak.h>

#include "frame/canonical_nan.h"
#include "frame/random.h"
#include "generators/pink_filter.h"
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
    tobremak::RandomStream random = tobremak::takeRandom(count);
    // The white inputs are drawn into out and filtered in place.
    tobremak::drawScaled(random, out, count, scale, centre);
    tobremak::runPinkFilter(osc->pinkState, out, out, count);
    tobremak::canonicaliseBlock(out, count);
}
