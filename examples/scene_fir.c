/* FIR filtering: the shortest low-pass for a wanted attenuation, run over a pair of tones. */
#include "scenes.h"
#include "tone_level.h"

#include <tobremak.h>

#include <math.h>
#include <stdio.h>

#define FIR_RATE 8000.0
#define FIR_SAMPLES 2400

void sceneFIR(void)
{
    static double in[FIR_SAMPLES];
    static double out[FIR_SAMPLES];
    const double cutoff = 1000.0;
    const double wanted = 40.0;
    /* These cover the pass band, the cutoff itself, and 2000 Hz, twice the cutoff, where the
       wanted 40 dB applies. */
    const double probes[] = {0.0, 500.0, 1000.0, 2000.0, 3000.0};
    const int settled = 800; /* skip the start-up; 1600 samples are whole periods of both tones */
    TOBREMA_FIR fir;
    int status;
    int i;

    printf("\n[FIR filter]\n");
    /* The design picks the number of taps itself, so the length is known only afterwards, from
       fir.length. On failure the scene returns without releasing, as there is no filter to
       release. */
    status = TOBREMA_initLPFAuto(&fir, FIR_RATE, wanted, cutoff);
    if (status != TOBREMA_OK) {
        printf("  automatic low-pass design failed with status %d\n", status);
        return;
    }
    printf("  shortest low-pass at %.0f Hz falling %.0f dB by %.0f Hz: %d taps\n", cutoff, wanted,
           2.0 * cutoff, fir.length);
    printf("  response:");
    for (i = 0; i < (int)(sizeof probes / sizeof probes[0]); ++i) {
        printf("  %.0f Hz %.1f dB", probes[i], TOBREMA_calcAFC_dB(&fir, probes[i]));
    }
    printf("\n");

    for (i = 0; i < FIR_SAMPLES; ++i) {
        const double t = i / FIR_RATE;
        in[i] = 0.5 * sin(6.28318530717958 * 500.0 * t) + 0.5 * sin(6.28318530717958 * 3000.0 * t);
    }
    TOBREMA_doFIR(&fir, out, in, FIR_SAMPLES);
    /* A tone that passes unchanged reads 0.5. The 3000 Hz one gets more decimals because 40 dB
       down from 0.5 is already only 0.005. */
    printf("  tone pair of 0.5 each: 500 Hz -> %.4f, 3000 Hz -> %.6f\n",
           toneAmplitude(out + settled, FIR_SAMPLES - settled, 500.0, FIR_RATE),
           toneAmplitude(out + settled, FIR_SAMPLES - settled, 3000.0, FIR_RATE));
    /* The release comes last because the response and the filtering above both need the
       coefficients. */
    TOBREMA_doneFIR(&fir);
}
