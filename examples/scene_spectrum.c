/* Spectrum analysis: a tone in noise through a Kaiser window, in dB, averaged over several blocks.
 */
#include "scenes.h"

#include <tobremak.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define SPECTRUM_SIZE 1024
#define SPECTRUM_BLOCKS 16
#define STRONGEST 5

/* A tiny linear congruential generator, enough for test noise: uniform in -1 .. 1. */
static double nextNoise(uint32_t *state)
{
    *state = *state * 1664525u + 1013904223u;
    return (double)(*state >> 8) / 8388608.0 - 1.0;
}

static int compareDoubles(const void *a, const void *b)
{
    const double x = *(const double *)a;
    const double y = *(const double *)b;
    return (x > y) - (x < y);
}

void sceneSpectrum(void)
{
    const double sampleRate = 48000.0;
    const double toneHz = 1000.0;
    const double toneAmplitude = 0.5; /* -6 dB against a full-scale sine */
    const double noiseAmplitude = 0.001;
    static double block[SPECTRUM_SIZE];
    static double sorted[SPECTRUM_SIZE / 2];
    int picked[STRONGEST];
    uint32_t noiseState = 12345u;
    long sample = 0;
    TOBREMA_FHT fht;
    int status, b, i, k;

    printf("\n[spectrum]\n");
    /* 0 dB is a sine of amplitude 1.0; Kaiser beta 9 keeps the tone's skirts below the noise. */
    status = TOBREMA_initFHT(&fht, SPECTRUM_SIZE, sampleRate, 1.0, 9.0);
    if (status != TOBREMA_OK) {
        printf("  initFHT failed with status %d\n", status);
        return;
    }
    printf("  %d-point frames at %.0f Hz: %d bins of %.3f Hz, reference level %.6f\n", fht.size,
           fht.sampleRate, fht.bins, fht.binWidth, fht.refLevel);
    printf("  signal: %.0f Hz sine of amplitude %.2f plus uniform noise of +-%.3f, %d blocks\n",
           toneHz, toneAmplitude, noiseAmplitude, SPECTRUM_BLOCKS);

    for (b = 0; b < SPECTRUM_BLOCKS; ++b) {
        for (i = 0; i < SPECTRUM_SIZE; ++i, ++sample) {
            block[i] = toneAmplitude *
                           sin(2.0 * 3.141592653589793 * toneHz * (double)sample / sampleRate) +
                       noiseAmplitude * nextNoise(&noiseState);
        }
        TOBREMA_doFHT(&fht, block, SPECTRUM_SIZE);
    }

    /* The strongest bins of the running mean, strongest first. */
    printf("  strongest bins of the mean:\n");
    for (i = 0; i < STRONGEST; ++i) {
        int best = -1;
        for (k = 0; k < fht.bins; ++k) {
            int taken = 0, j;
            for (j = 0; j < i; ++j) {
                taken |= picked[j] == k;
            }
            if (!taken && (best < 0 || fht.accumulator[k] > fht.accumulator[best])) {
                best = k;
            }
        }
        picked[i] = best;
        printf("    bin %4d  %8.2f Hz  %7.2f dB\n", best, best * fht.binWidth,
               fht.accumulator[best]);
    }

    /* The median bin stands for the noise floor: the tone covers only a handful of bins. */
    for (k = 0; k < fht.bins; ++k) {
        sorted[k] = fht.accumulator[k];
    }
    qsort(sorted, (size_t)fht.bins, sizeof sorted[0], compareDoubles);
    printf("  noise floor (median bin): %.2f dB\n", sorted[fht.bins / 2]);

    TOBREMA_doneFHT(&fht);
}
