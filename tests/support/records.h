// Helpers the record tests share: bit patterns of samples, every byte of a record (padding
// included, which a copy of the struct need not copy), a known fill for records before a call, and
// seeded random blocks.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace support {

inline std::uint64_t bitsOf(double v)
{
    return std::bit_cast<std::uint64_t>(v);
}

template <class Record> using RecordBytes = std::array<unsigned char, sizeof(Record)>;

template <class Record> RecordBytes<Record> bytesOf(const Record &record)
{
    RecordBytes<Record> bytes;
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// Fills every byte of the record with a known pattern.
template <class Record> void prefill(Record &record)
{
    std::memset(&record, 0xA5, sizeof record);
}

// count samples uniform in -1 .. 1 from the given seed.
inline std::vector<double> randomSamples(int count, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> samples(static_cast<std::size_t>(count));
    for (double &s : samples) {
        s = value(rng);
    }
    return samples;
}

} // namespace support
