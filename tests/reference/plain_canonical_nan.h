// The one NaN the library writes where its arithmetic makes a NaN: the plain algorithms pass each
// such output through canonical().
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace reference {

inline double canonical(double x)
{
    return std::isnan(x) ? std::bit_cast<double>(std::uint64_t{0x7ff8000000000000}) : x;
}

} // namespace reference
