// The two families of filter kinds.
#pragma once

#include <tobremak.h>

namespace tobremak {

// Low-pass, high-pass, band-pass and band-stop: windowed-sinc kernels (kinds 1-4).
constexpr bool isLinearKind(int kind)
{
    return kind >= TOBREMA_LOWPASS && kind <= TOBREMA_BANDSTOP;
}

// Minimum, median and maximum: rank filters without a kernel (kinds 5-7).
constexpr bool isRankKind(int kind)
{
    return kind >= TOBREMA_MINIMUM && kind <= TOBREMA_MAXIMUM;
}

} // namespace tobremak
