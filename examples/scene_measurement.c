/* An end-to-end measurement: test tones over pink noise are generated, low-passed, equalised and
 * analysed, and the level of each tone after every stage is reported in one table. Then the same
 * filter runs once through a convolution routine of the host's own, installed for the process and
 * restored afterwards. */
#include "scenes.h"

#include <tobremak.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#define RATE 48000.0
#define FRAME 4096
#define BLOCKS 12 /* analysed frames per tone; the first two let the filters settle */
#define SETTLE 2

static double source[FRAME];
static double noise[FRAME];
static double lowPassed[FRAME];
static double equalised[FRAME];

/* Level of the strongest bin within one bin of freq, from the analyser's running mean, in dB. */
static double levelNear(const TOBREMA_FHT *fht, double freq)
{
    const int centre = (int)(freq / fht->binWidth + 0.5);
    double best = -1000.0;
    int k;
    for (k = centre - 1; k <= centre + 1; ++k) {
        if (k >= 0 && k < fht->bins && fht->accumulator[k] > best) {
            best = fht->accumulator[k];
        }
    }
    return best;
}

/* Median of the analyser's mean bins: a robust noise floor. */
static double noiseFloor(const TOBREMA_FHT *fht)
{
    static double sorted[FRAME / 2];
    int i;
    int j;
    memcpy(sorted, fht->accumulator, sizeof(double) * (size_t)fht->bins);
    for (i = 1; i < fht->bins; ++i) { /* insertion sort: small and plain */
        const double v = sorted[i];
        for (j = i; j > 0 && sorted[j - 1] > v; --j) {
            sorted[j] = sorted[j - 1];
        }
        sorted[j] = v;
    }
    return sorted[fht->bins / 2];
}

static void measureChain(void)
{
    /* Tones centred on analyser bins (bin k lies at k * RATE / FRAME Hz), about 250 Hz to 12 kHz.
     */
    static const int toneBins[] = {21, 43, 85, 171, 341, 683, 1024};
    const int toneCount = (int)(sizeof toneBins / sizeof toneBins[0]);
    TOBREMA_FIR lowPass;
    TOBREMA_EQUCh eq;
    TOBREMA_FHT atSource;
    TOBREMA_FHT afterLowPass;
    TOBREMA_FHT afterEq;
    int t;

    if (TOBREMA_initLPFAuto(&lowPass, RATE, 40.0, 6000.0) != TOBREMA_OK) {
        printf("  low-pass design failed\n");
        return;
    }
    printf("  chain: tone + pink noise -> %d-tap low-pass at 6 kHz -> equaliser +6 dB at"
           " 800..1200 Hz\n        -> %d-point Kaiser analyser (beta 9), 0 dB = a tone of 0.5\n",
           lowPass.length, FRAME);
    TOBREMA_doneFIR(&lowPass);

    printf("  %8s %10s %10s %10s %12s\n", "tone Hz", "source dB", "low-pass", "equalised",
           "floor dB");
    for (t = 0; t < toneCount; ++t) {
        const double freq = toneBins[t] * RATE / FRAME;
        TOBREMA_Osc tone;
        TOBREMA_Osc pink;
        int block;

        TOBREMA_initOsc(&tone, 0.0, 0.5, freq, RATE, 0.0);
        TOBREMA_initOsc(&pink, 0.0, 0.02, 1.0, RATE, 0.0);
        TOBREMA_initLPFAuto(&lowPass, RATE, 40.0, 6000.0);
        TOBREMA_initEQUCh(&eq, RATE, 129.0, 800.0, 1200.0, 12.0);
        TOBREMA_setEQUChK(&eq, 6.0);
        TOBREMA_initFHT(&atSource, FRAME, RATE, 0.5, 9.0);
        TOBREMA_initFHT(&afterLowPass, FRAME, RATE, 0.5, 9.0);
        TOBREMA_initFHT(&afterEq, FRAME, RATE, 0.5, 9.0);

        for (block = 0; block < BLOCKS; ++block) {
            int i;
            TOBREMA_SineOsc(&tone, source, FRAME);
            TOBREMA_PinkNoiseOsc(&pink, noise, FRAME);
            for (i = 0; i < FRAME; ++i) {
                source[i] += noise[i];
            }
            TOBREMA_doFIR(&lowPass, lowPassed, source, FRAME);
            TOBREMA_doEQUCh(&eq, equalised, lowPassed, FRAME);
            if (block == SETTLE) {
                TOBREMA_clearAccFHT(&atSource);
                TOBREMA_clearAccFHT(&afterLowPass);
                TOBREMA_clearAccFHT(&afterEq);
            }
            TOBREMA_doFHT(&atSource, source, FRAME);
            TOBREMA_doFHT(&afterLowPass, lowPassed, FRAME);
            TOBREMA_doFHT(&afterEq, equalised, FRAME);
        }
        printf("  %8.1f %10.2f %10.2f %10.2f %12.2f\n", freq, levelNear(&atSource, freq),
               levelNear(&afterLowPass, freq), levelNear(&afterEq, freq), noiseFloor(&afterEq));

        TOBREMA_doneFHT(&atSource);
        TOBREMA_doneFHT(&afterLowPass);
        TOBREMA_doneFHT(&afterEq);
        TOBREMA_doneEQUCh(&eq);
        TOBREMA_doneFIR(&lowPass);
    }
}

/* The host's own convolution: direct form over the same ring layout as the library's, summing from
 * the oldest sample to the newest, so it can be swapped with the default between blocks. */
static int hostBlocks = 0;

static int hostDirectForm(const double *coeffs, double *history, double *out, const double *in,
                          int length, int count, int pos)
{
    int i;
    ++hostBlocks;
    for (i = 0; i < count; ++i) {
        double sum = 0.0;
        int j;
        int k;
        history[pos] = in[i];
        pos = pos + 1 == length ? 0 : pos + 1;
        for (k = 1, j = pos; k <= length; ++k) {
            sum = sum + history[j] * coeffs[length - k];
            j = j + 1 == length ? 0 : j + 1;
        }
        out[i] = sum;
    }
    return pos;
}

static void swapRoutine(void)
{
    TOBREMA_FIR withDefault;
    TOBREMA_FIR withHost;
    TOBREMA_Osc white;

    TOBREMA_initOsc(&white, 0.0, 1.0, 1.0, RATE, 0.0);
    TOBREMA_WhiteNoiseOsc(&white, source, FRAME);
    TOBREMA_initFIR(&withDefault, RATE, 101, TOBREMA_BANDPASS, 1000.0, 3000.0, TOBREMA_WINDOW_SINC,
                    1.0);
    TOBREMA_initFIR(&withHost, RATE, 101, TOBREMA_BANDPASS, 1000.0, 3000.0, TOBREMA_WINDOW_SINC,
                    1.0);

    TOBREMA_doFIR(&withDefault, lowPassed, source, FRAME);
    TOBREMA_setFIRRoutine(hostDirectForm);
    TOBREMA_doFIR(&withHost, equalised, source, FRAME);
    TOBREMA_setFIRRoutine(NULL); /* back to the library's own */

    printf("  host convolution routine installed for one block of %d samples (%d call):\n"
           "  its output %s the default's, bit for bit; default restored\n",
           FRAME, hostBlocks,
           memcmp(lowPassed, equalised, sizeof(double) * FRAME) == 0 ? "equals" : "differs from");
    TOBREMA_doneFIR(&withDefault);
    TOBREMA_doneFIR(&withHost);
}

void sceneMeasurement(void)
{
    printf("\n[measurement]\n");
    measureChain();
    swapRoutine();
}
