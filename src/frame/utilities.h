// Block utilities the library's own subsystems call.
#pragma once

namespace tobremak {

// 1 for exactly the 32 values 2^0 .. 2^31, which have a single bit set; otherwise 0. The result of
// TOBREMA_isPwr2.
int isPowerOfTwo(unsigned int value);

} // namespace tobremak
