// The twiddles of the Hartley transform: per stage one cos and one sin of the stage's angle, and
// from them the rotation recurrence (ck, sk) -> (c ck - s sk, c sk + s ck), restarted in every
// block.
//
// The recurrence is the fixed algorithm, not an approximation to be improved: every output of the
// transform is, bit for bit, that of the radix-2 algorithm with these twiddles. Its rounding builds
// up over the L/2 steps of a stage, so the transform's error against the exact one grows with the
// size (about 1e-13 of the input's largest magnitude at N = 64, in proportion to N beyond); that
// error is accepted. A table of cos and sin values, or a recurrence restarted more often, would be
// more accurate and give other bits.
#pragma once

#include "frame/angles.h"

#include <cmath>
#include <cstddef>

namespace tobremak::hartley {

// The rotation recurrence of one stage: its cos and sin, and (ck, sk) for the next k.
struct Rotation {
    double cosTheta;
    double sinTheta;
    double ck;
    double sk;
};

// The stage of half-length L = 2^s starts at k = 1 with ck = cos(theta), sk = sin(theta), where
// theta = (N / (2L) * 2 pi) / N: the integer N / (2L) times the library's 2 pi, then divided by N.
inline Rotation startRotation(int size, int log2Size, int s)
{
    const int step = 1 << (log2Size - s - 1);
    const double theta = (static_cast<double>(step) * kTwoPi) / static_cast<double>(size);
    const double cosTheta = std::cos(theta);
    const double sinTheta = std::sin(theta);
    return {cosTheta, sinTheta, cosTheta, sinTheta};
}

// One step of the recurrence: the new ck and sk are both formed from the old ones.
[[gnu::always_inline]] inline void rotate(double &c, double &s, double cosTheta, double sinTheta)
{
    const double nextC = cosTheta * c - sinTheta * s;
    const double nextS = cosTheta * s + sinTheta * c;
    c = nextC;
    s = nextS;
}

// Writes the next count twiddles to ck[0 ..] and sk[0 ..] and moves the recurrence past them.
inline void advanceRotation(Rotation &rotation, double *ck, double *sk, std::ptrdiff_t count)
{
    const double cosTheta = rotation.cosTheta;
    const double sinTheta = rotation.sinTheta;
    double c = rotation.ck;
    double s = rotation.sk;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        ck[i] = c;
        sk[i] = s;
        rotate(c, s, cosTheta, sinTheta);
    }
    rotation.ck = c;
    rotation.sk = s;
}

} // namespace tobremak::hartley
