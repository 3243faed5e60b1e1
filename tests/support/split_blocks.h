// Helpers for tests of block processing: running a stream in uneven pieces to show that a record
// carries its whole state from call to call.
#pragma once

#include "support/records.h"
#include "support/same_bits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace split {

using support::bitsOf;

// Uneven block sizes, with empty and negative blocks in between that must do nothing.
inline const std::vector<int> kUnevenBlocks{1, 2, 0, 3, 5, -1, 8, 13, 21, 34, 55, 89, 144, 1, 233};

inline int totalOf(const std::vector<int> &blocks)
{
    int total = 0;
    for (int count : blocks) {
        total += count > 0 ? count : 0;
    }
    return total;
}

// Calls process(first, count) for consecutive blocks of the given sizes, `first` being the index of
// the block's first sample in the whole stream.
template <typename Process> void inBlocks(const std::vector<int> &blocks, Process process)
{
    int first = 0;
    for (int count : blocks) {
        process(static_cast<std::size_t>(first), count);
        first += count > 0 ? count : 0;
    }
}

} // namespace split
