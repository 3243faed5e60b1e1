/*
 * Correlates a block with a sine and a cosine of one frequency and joins both sums, so phase does
 * not matter.
 */
#include "tone_level.h"

#include <math.h>

double toneAmplitude(const double *block, int count, double freq, double rate)
{
    double s = 0.0;
    double c = 0.0;
    int i;
    for (i = 0; i < count; ++i) {
        const double angle = 6.28318530717958 * freq * i / rate;
        s += block[i] * sin(angle);
        c += block[i] * cos(angle);
    }
    /* A sine of amplitude A sums to A * count / 2, hence the factor 2 / count; count must not be
       zero. */
    return 2.0 * sqrt(s * s + c * c) / count;
}
