// The two angle constants every part of the library forms its angles with.
#pragma once

namespace tobremak {

inline constexpr double kPi = 3.141592653589793;

// The library's 2 pi, to fourteen decimals: a few units in the last place below 2 pi. Every angle
// of the library (the kernel design, the response, the oscillators, the calibration tone, the
// Hartley twiddles) is formed with this factor and every output's bits follow from it, so it is not
// 6.283185307179586.
inline constexpr double kTwoPi = 6.28318530717958;

} // namespace tobremak
