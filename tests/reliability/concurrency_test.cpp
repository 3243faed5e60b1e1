// The process-wide state under concurrent use: the random source shared by every noise generator
// and the installed FIR routine. Run under ThreadSanitizer (preset tsan) these also prove the
// accesses race-free.
#include "frame/random.h"

#include <tobremak.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

namespace {

using tobremak::RandomStream;

// With this amplitude the white-noise scale is exactly 1, so a sample is r - 16383.5 and gives the
// drawn value r back exactly.
constexpr double kInvertibleAmplitude = 32767.0 / 2.0;

struct DrawnBlock {
    std::vector<int> values; // the draws of a white block; empty for a pink block
    int count;
};

// Each thread alternates white and pink blocks of sizes from 1 to a few thousand on its own record.
std::vector<DrawnBlock> drawBlocks(int thread, int blocks)
{
    TOBREMA_Osc osc;
    EXPECT_EQ(TOBREMA_initOsc(&osc, 0.0, kInvertibleAmplitude, 1.0, 1.0, 0.0), TOBREMA_OK);
    std::vector<DrawnBlock> drawn;
    std::vector<double> out;
    std::uint32_t size = 7u * static_cast<std::uint32_t>(thread) + 1u;
    for (int b = 0; b < blocks; ++b) {
        size = (size * 1103u + 17u) % 3001u + 1u;
        out.assign(size, 0.0);
        const int count = static_cast<int>(size);
        if ((b + thread) % 3 == 0) {
            TOBREMA_PinkNoiseOsc(&osc, out.data(), count);
            drawn.push_back({{}, count});
        } else {
            TOBREMA_WhiteNoiseOsc(&osc, out.data(), count);
            DrawnBlock block{{}, count};
            for (double sample : out) {
                block.values.push_back(static_cast<int>(sample + kInvertibleAmplitude));
            }
            drawn.push_back(block);
        }
    }
    return drawn;
}

TEST(SharedRandomSource, ConcurrentBlocksAreWholeDisjointRunsOfTheSequence)
{
    constexpr std::uint32_t kSeed = 20240229u;
    constexpr int kThreads = 6;
    constexpr int kBlocks = 60;
    tobremak::seedRandom(kSeed);
    std::vector<std::vector<DrawnBlock>> perThread(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&perThread, t] { perThread[static_cast<std::size_t>(t)] = drawBlocks(t, kBlocks); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }

    // The whole sequence the source went through, as one thread would have drawn it.
    int total = 0;
    for (const auto &blocks : perThread) {
        for (const DrawnBlock &block : blocks) {
            total += block.count;
        }
    }
    RandomStream single(kSeed);
    std::vector<int> sequence(static_cast<std::size_t>(total));
    for (int &value : sequence) {
        value = single.next();
    }
    // Nothing lost: the source moved on by exactly the number of samples generated.
    EXPECT_EQ(tobremak::takeRandom(0).state(), single.state());

    // Every white block is an unbroken run of the sequence (its values never interleave with another
    // thread's), and no two blocks share a position. Runs are found by their first four values.
    std::multimap<std::uint64_t, int> starts;
    for (int p = 0; p + 4 <= total; ++p) {
        std::uint64_t key = 0;
        for (int i = 0; i < 4; ++i) {
            key = (key << 15) | static_cast<std::uint64_t>(sequence[static_cast<std::size_t>(p + i)]);
        }
        starts.emplace(key, p);
    }
    std::vector<bool> taken(static_cast<std::size_t>(total), false);
    int whiteSamples = 0;
    for (const auto &blocks : perThread) {
        for (const DrawnBlock &block : blocks) {
            if (block.values.size() < 4) {
                continue;
            }
            std::uint64_t key = 0;
            for (int i = 0; i < 4; ++i) {
                ASSERT_GE(block.values[static_cast<std::size_t>(i)], 0);
                ASSERT_LE(block.values[static_cast<std::size_t>(i)], 32767);
                key = (key << 15) | static_cast<std::uint64_t>(block.values[static_cast<std::size_t>(i)]);
            }
            bool found = false;
            const auto [first, last] = starts.equal_range(key);
            for (auto it = first; it != last && !found; ++it) {
                const int p = it->second;
                if (p + block.count > total || taken[static_cast<std::size_t>(p)]) {
                    continue;
                }
                found = std::equal(block.values.begin(), block.values.end(), sequence.begin() + p);
                if (found) {
                    for (int i = 0; i < block.count; ++i) {
                        ASSERT_FALSE(taken[static_cast<std::size_t>(p + i)]) << "shared position " << p + i;
                        taken[static_cast<std::size_t>(p + i)] = true;
                    }
                }
            }
            ASSERT_TRUE(found) << "a white block of " << block.count << " is no run of the sequence";
            whiteSamples += block.count;
        }
    }
    EXPECT_GT(whiteSamples, total / 2);
}

} // namespace
