/* Block utilities: gain, reversal, rectifiers and sample-format full scale. */
#include "scenes.h"

#include <tobremak.h>

#include <stdio.h>

/* The label is padded to 22 characters, wider than the longest one used, so the columns of
   successive blocks line up. */
static void printBlock(const char *label, const double *block, int count)
{
    int i;
    printf("  %-22s", label);
    for (i = 0; i < count; ++i) {
        printf(" %6.2f", block[i]);
    }
    printf("\n");
}

void sceneFrame(void)
{
    /* Both signs and a zero are present so that the two rectifiers give different results. Each
       call below reads this block afresh and overwrites out, so the effects do not build up:
       reversal gives 0, -0.25, 2, 0.5, -1, without the earlier gain. */
    const double in[5] = {-1.0, 0.5, 2.0, -0.25, 0.0};
    double out[5];

    printf("\n[utilities]\n");
    printBlock("input", in, 5);
    TOBREMA_Amp(0.5, out, in, 5);
    printBlock("gain 0.5", out, 5);
    TOBREMA_Reverse(out, in, 5);
    printBlock("reversed", out, 5);
    TOBREMA_Detector1HP(out, in, 5);
    printBlock("half-wave rectified", out, 5);
    TOBREMA_Detector2HP(out, in, 5);
    printBlock("full-wave rectified", out, 5);
    printf("  full scale: signed 16 bit %.0f, unsigned 8 bit %.0f, signed 24 bit %.0f\n",
           TOBREMA_bits2MaxA(16, 1), TOBREMA_bits2MaxA(8, 0), TOBREMA_bits2MaxA(24, 1));
    printf("  power of two: 1024 -> %d, 1000 -> %d\n", TOBREMA_isPwr2(1024u),
           TOBREMA_isPwr2(1000u));
}
