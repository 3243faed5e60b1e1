// Stateless block operations and sample-format helpers. Each block operation reads in[i] before it
// writes out[i], rising from 0, so those that allow it work in place; the block loops run in vector
// lanes (utility_loops.h).
#include "frame/utilities.h"

#include <tobremak.h>

#include "frame/utility_loops.h"

#include <cmath>
#include <cstdint>

extern "C" void TOBREMA_Amp(double gain, double *out, const double *in, int count)
{
    tobremak::scaleBlock(gain, out, in, count);
}

extern "C" void TOBREMA_Reverse(double *out, const double *in, int count)
{
    tobremak::reverseBlock(out, in, count);
}

extern "C" void TOBREMA_Detector1HP(double *out, const double *in, int count)
{
    // Only a sample that compares below zero is cleared: -0.0 and NaN pass as they are.
    tobremak::halfWaveBlock(out, in, count);
}

extern "C" void TOBREMA_Detector2HP(double *out, const double *in, int count)
{
    tobremak::fullWaveBlock(out, in, count);
}

namespace tobremak {

int isPowerOfTwo(unsigned int value)
{
    return value != 0u && (value & (value - 1u)) == 0u ? 1 : 0;
}

} // namespace tobremak

extern "C" int TOBREMA_isPwr2(unsigned int value)
{
    return tobremak::isPowerOfTwo(value);
}

extern "C" double TOBREMA_bits2MaxA(int bits, int isSigned)
{
    const std::int64_t n = static_cast<std::int64_t>(bits) - (isSigned & 1);
    if (n < 0) {
        return 0.0;
    }
    // 2^n by n doublings; once it overflows to infinity further doublings change nothing.
    double full = 1.0;
    for (std::int64_t i = 0; i < n && !std::isinf(full); ++i) {
        full = full * 2.0;
    }
    return full - 1.0;
}
