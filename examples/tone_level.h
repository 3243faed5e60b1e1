/* Measuring helpers shared by the demo's scenes. */
#ifndef TOBREMAK_DEMO_TONE_LEVEL_H
#define TOBREMAK_DEMO_TONE_LEVEL_H

/* Amplitude of the component at freq Hz of a block sampled at rate Hz, from the sums against a sine
 * and a cosine over a whole number of its periods. */
double toneAmplitude(const double *block, int count, double freq, double rate);

#endif
