// Bit-for-bit comparison of sample blocks: every sample must have the expected bit pattern, so
// -0.0 differs from +0.0 and NaNs are told apart by their payloads.
#pragma once

#include "support/records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ios>
#include <vector>

namespace support {

// One failure per call: the first sample that differs, with both values and their bits, and how
// many differ in all. what names the block in the message.
inline void expectSameBits(const std::vector<double> &actual, const std::vector<double> &expected,
                           const char *what = "block")
{
    if (actual.size() != expected.size()) {
        ADD_FAILURE() << what << ": " << actual.size() << " samples, expected " << expected.size();
        return;
    }
    std::size_t first = actual.size();
    std::size_t differing = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (bitsOf(actual[i]) != bitsOf(expected[i])) {
            first = differing == 0 ? i : first;
            ++differing;
        }
    }
    if (differing != 0) {
        ADD_FAILURE() << what << ", sample " << first << ": " << actual[first] << " (0x" << std::hex
                      << bitsOf(actual[first]) << ") vs " << expected[first] << " (0x"
                      << bitsOf(expected[first]) << std::dec << "); " << differing << " of "
                      << actual.size() << " samples differ";
    }
}

} // namespace support
