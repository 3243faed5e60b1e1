/* Generators and fades: a tone burst built block by block and measured. */
#include "scenes.h"

#include <tobremak.h>

#include <math.h>
#include <stdio.h>

#define BURST_RATE 8000.0
#define BURST_SAMPLES 8000
/* Must divide BURST_SAMPLES, or the last block would run past the end of the burst; 8000 / 250
   gives 32 full blocks. */
#define BURST_BLOCK 250
#define BURST_SEGMENTS 8

void sceneGenerators(void)
{
    static double burst[BURST_SAMPLES];
    double key[BURST_BLOCK];
    double noise[BURST_BLOCK];
    TOBREMA_Osc tone;
    TOBREMA_Osc hiss;
    TOBREMA_PulserState gate;
    TOBREMA_Fade fadeIn;
    TOBREMA_Fade fadeOut;
    /* A multiple of the block size (24 * 250), so the fade starts exactly at a block boundary; the
       2000 samples left are its 0.25 s. */
    const int fadeOutStart = 6000; /* the last 0.25 s */
    double peak = 0.0;
    double energy = 0.0;
    /* Index 0 collects samples with the key off, index 1 those with it on. */
    double keyedEnergy[2] = {0.0, 0.0};
    int keyedCount[2] = {0, 0};
    int first;
    int i;

    printf("\n[generators]\n");
    /* A 440 Hz sine keyed on and off four times a second, faded in over 0.1 s and out over the
     * last 0.25 s (exponentially, to -60 dB), with quiet pink noise under it. */
    if (TOBREMA_initOsc(&tone, 0.0, 0.8, 440.0, BURST_RATE, 0.0) != TOBREMA_OK ||
        TOBREMA_initOsc(&hiss, 0.0, 0.05, 1.0, BURST_RATE, 0.0) != TOBREMA_OK ||
        TOBREMA_initOnOffPulser(&gate, 0.0, 1.0, 0.0, 4.0, BURST_RATE, 2.0) != TOBREMA_OK ||
        TOBREMA_initFade(&fadeIn, 1.0, 0.0, 0, 1, 0.1, BURST_RATE) != TOBREMA_OK ||
        TOBREMA_initFade(&fadeOut, 1.0, 0.001, 1, 0, 0.25, BURST_RATE) != TOBREMA_OK) {
        printf("  could not set up the generators\n");
        return;
    }
    /* Oscillators, gate and fades keep their position in their records, so each must be run over
       consecutive blocks for the pieces to join up. */
    for (first = 0; first < BURST_SAMPLES; first += BURST_BLOCK) {
        double *block = burst + first;
        TOBREMA_SineOsc(&tone, block, BURST_BLOCK);
        TOBREMA_OnOffPulser(&gate, key, BURST_BLOCK);
        TOBREMA_PinkNoiseOsc(&hiss, noise, BURST_BLOCK);
        for (i = 0; i < BURST_BLOCK; ++i) {
            block[i] = block[i] * key[i];
        }
        /* Works in place. The 0.1 s fade is 800 samples, so it ends 50 samples into the fourth
           block, though the call is made for every block. */
        TOBREMA_doFade(&fadeIn, block, block, BURST_BLOCK);
        if (first >= fadeOutStart) {
            TOBREMA_doFade(&fadeOut, block, block, BURST_BLOCK);
        }
        for (i = 0; i < BURST_BLOCK; ++i) {
            /* The comparison yields 0 or 1, which serves directly as the index into the two
               totals. */
            const int on = key[i] > 0.5;
            /* Noise goes in after the key and the fades, so neither shapes it and the keyed-off
               samples hold noise alone. */
            block[i] = block[i] + noise[i];
            keyedEnergy[on] += block[i] * block[i];
            ++keyedCount[on];
        }
    }

    for (i = 0; i < BURST_SAMPLES; ++i) {
        const double magnitude = fabs(burst[i]);
        peak = magnitude > peak ? magnitude : peak;
        energy += burst[i] * burst[i];
    }
    printf("  tone burst: %d samples at %.0f Hz, 440 Hz keyed at 4 Hz, pink noise under it\n",
           BURST_SAMPLES, BURST_RATE);
    /* Dividing by the counts needs samples in both key states, which four on-off cycles in the
       burst provide. The keyed-on figure includes the noise and the faded parts; a steady sine of
       0.8 alone would give 0.566. */
    printf("  peak %.3f, RMS %.3f; RMS keyed on %.3f, keyed off (noise only) %.3f\n", peak,
           sqrt(energy / BURST_SAMPLES), sqrt(keyedEnergy[1] / keyedCount[1]),
           sqrt(keyedEnergy[0] / keyedCount[0]));
    printf("  tone to noise: %.1f dB\n", 20.0 * log10(sqrt(keyedEnergy[1] / keyedCount[1]) /
                                                      sqrt(keyedEnergy[0] / keyedCount[0])));
    printf("  RMS per eighth of a second:");
    /* Each segment is 1000 samples, half of the 2000-sample keying period, so the list shows the
       gating as well as the fades. */
    for (i = 0; i < BURST_SEGMENTS; ++i) {
        const int length = BURST_SAMPLES / BURST_SEGMENTS;
        double sum = 0.0;
        int j;
        for (j = i * length; j < (i + 1) * length; ++j) {
            sum += burst[j] * burst[j];
        }
        printf(" %.3f", sqrt(sum / length));
    }
    printf("\n");
}
