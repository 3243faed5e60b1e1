/* Equaliser channel: a band boosted and cut, measured inside and outside the band. */
#include "scenes.h"
#include "tone_level.h"

#include <tobremak.h>

#include <math.h>
#include <stdio.h>

#define EQ_RATE 8000.0
#define EQ_SAMPLES 2400
/* At 8000 Hz the 1600 samples kept are 200 periods of 1000 Hz and 600 of 3000 Hz, so neither tone
   leaks into the other's reading. */
#define EQ_SETTLED 800 /* skip the start-up; the rest holds whole periods of both tones */

/* Filter history carries over from one call to the next. The 2400 input samples hold 300 and 900
   whole periods, so replaying the same buffer continues both tones without a jump, and the skipped
   head absorbs the change of gain. */
static void runAtGain(TOBREMA_EQUCh *eq, double gainDB, const double *in, double *out)
{
    const double inBand = 1000.0;
    const double outOfBand = 3000.0;
    const double *tail = out + EQ_SETTLED;
    const int count = EQ_SAMPLES - EQ_SETTLED;

    TOBREMA_setEQUChK(eq, gainDB);
    TOBREMA_doEQUCh(eq, out, in, EQ_SAMPLES);
    /* The gain is read back from the channel because setting it clamps it to the range. Levels are
       relative to the input tone of 0.5, so a measured 0.25 prints as -6.02 dB. */
    printf("  gain %+5.1f dB: %4.0f Hz %+6.2f dB, %4.0f Hz %+6.2f dB\n", eq->gainDB, inBand,
           20.0 * log10(toneAmplitude(tail, count, inBand, EQ_RATE) / 0.5), outOfBand,
           20.0 * log10(toneAmplitude(tail, count, outOfBand, EQ_RATE) / 0.5));
}

void sceneEqualiser(void)
{
    static double in[EQ_SAMPLES];
    static double out[EQ_SAMPLES];
    TOBREMA_EQUCh eq;
    int status;
    int i;

    printf("\n[equaliser channel]\n");
    status = TOBREMA_initEQUCh(&eq, EQ_RATE, 65.0, 800.0, 1200.0, 12.0);
    if (status != TOBREMA_OK) {
        printf("  set-up failed with status %d\n", status);
        return;
    }
    for (i = 0; i < EQ_SAMPLES; ++i) {
        const double t = i / EQ_RATE;
        in[i] = 0.5 * sin(6.28318530717958 * 1000.0 * t) + 0.5 * sin(6.28318530717958 * 3000.0 * t);
    }
    printf("  band 800 .. 1200 Hz, 65 taps, range 12 dB; tones of 0.5 at 1000 and 3000 Hz\n");
    printf("  (the input is mixed undelayed with filter outputs 32 samples late, so the levels\n"
           "   are those of that mix)\n");
    runAtGain(&eq, 0.0, in, out);
    runAtGain(&eq, 6.0, in, out);
    runAtGain(&eq, -6.0, in, out);
    /* This lies beyond the 12 dB range given at set-up, so the channel holds, and the line
       reports, +12.0 dB. */
    runAtGain(&eq, 20.0, in, out);
    TOBREMA_doneEQUCh(&eq);
}
