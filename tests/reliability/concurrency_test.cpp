// The process-wide state under concurrent use: the random source shared by every noise generator
// and the installed FIR routine. Run under ThreadSanitizer (preset tsan) these also prove the
// accesses race-free.
#include "frame/random.h"
#include "reference/plain_fir.h"

#include <tobremak.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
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
        threads.emplace_back(
            [&perThread, t] { perThread[static_cast<std::size_t>(t)] = drawBlocks(t, kBlocks); });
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

    // Every white block is an unbroken run of the sequence (its values never interleave with
    // another thread's), and no two blocks share a position. Runs are found by their first four
    // values.
    std::multimap<std::uint64_t, int> starts;
    for (int p = 0; p + 4 <= total; ++p) {
        std::uint64_t key = 0;
        for (int i = 0; i < 4; ++i) {
            key =
                (key << 15) | static_cast<std::uint64_t>(sequence[static_cast<std::size_t>(p + i)]);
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
                key = (key << 15) |
                      static_cast<std::uint64_t>(block.values[static_cast<std::size_t>(i)]);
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
                        ASSERT_FALSE(taken[static_cast<std::size_t>(p + i)])
                            << "shared position " << p + i;
                        taken[static_cast<std::size_t>(p + i)] = true;
                    }
                }
            }
            ASSERT_TRUE(found) << "a white block of " << block.count
                               << " is no run of the sequence";
            whiteSamples += block.count;
        }
    }
    EXPECT_GT(whiteSamples, total / 2);
}

// A host routine with the default's ring layout that counts its calls.
std::atomic<long> hostRoutineCalls{0};

int countingPlainRoutine(const double *coeffs, double *history, double *out, const double *in,
                         int length, int count, int pos)
{
    hostRoutineCalls.fetch_add(1, std::memory_order_relaxed);
    return reference::plainFIRRoutine(coeffs, history, out, in, length, count, pos);
}

std::vector<double> testSignal(int count, double step)
{
    std::vector<double> signal(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        signal[static_cast<std::size_t>(i)] = std::sin(step * i) + 0.3 * std::sin(7.1 * step * i);
    }
    return signal;
}

// One worker's job: a record set up by `init`, run over the signal in blocks of changing sizes
// through `run`, released by `done`.
struct FilterJob {
    std::function<void *()> init;
    std::function<void(void *, double *, const double *, int)> run;
    std::function<void(void *)> done;
};

std::vector<double> runJob(const FilterJob &job, const std::vector<double> &in, int firstBlock)
{
    void *record = job.init();
    std::vector<double> out(in.size());
    const int total = static_cast<int>(in.size());
    int block = firstBlock;
    for (int done = 0; done < total;) {
        const int count = std::min(block, total - done);
        job.run(record, out.data() + done, in.data() + done, count);
        done += count;
        block = block % 13 + 1;
    }
    job.done(record);
    return out;
}

FilterJob firJob(int length, int kind, double freq1, double freq2)
{
    return {[=]() -> void * {
                auto *fir = new TOBREMA_FIR;
                EXPECT_EQ(TOBREMA_initFIR(fir, 48000.0, length, kind, freq1, freq2, 1, 1.0),
                          TOBREMA_OK);
                return fir;
            },
            [](void *fir, double *out, const double *in, int count) {
                TOBREMA_doFIR(static_cast<TOBREMA_FIR *>(fir), out, in, count);
            },
            [](void *fir) {
                TOBREMA_doneFIR(static_cast<TOBREMA_FIR *>(fir));
                delete static_cast<TOBREMA_FIR *>(fir);
            }};
}

FilterJob equaliserJob(double gainDB)
{
    return {[=]() -> void * {
                auto *eq = new TOBREMA_EQUCh;
                EXPECT_EQ(TOBREMA_initEQUCh(eq, 48000.0, 63.0, 800.0, 3000.0, 12.0), TOBREMA_OK);
                TOBREMA_setEQUChK(eq, gainDB);
                return eq;
            },
            [](void *eq, double *out, const double *in, int count) {
                TOBREMA_doEQUCh(static_cast<TOBREMA_EQUCh *>(eq), out, in, count);
            },
            [](void *eq) {
                TOBREMA_doneEQUCh(static_cast<TOBREMA_EQUCh *>(eq));
                delete static_cast<TOBREMA_EQUCh *>(eq);
            }};
}

TEST(InstalledFIRRoutine, SwappingItWhileOtherThreadsFilterChangesNoOutput)
{
    const std::vector<FilterJob> jobs = {
        firJob(63, TOBREMA_LOWPASS, 2000.0, 0.0),
        firJob(32, TOBREMA_HIGHPASS, 500.0, 0.0),
        firJob(101, TOBREMA_BANDPASS, 300.0, 900.0),
        firJob(17, TOBREMA_BANDSTOP, 1000.0, 4000.0),
        firJob(9, TOBREMA_MEDIAN, 0.0, 0.0),
        equaliserJob(6.0),
        equaliserJob(-9.0),
    };
    const std::vector<double> in = testSignal(30000, 0.013);

    // What each job gives with the default routine left alone, on this thread.
    std::vector<std::vector<double>> expected;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        expected.push_back(runJob(jobs[j], in, static_cast<int>(j) + 1));
    }

    hostRoutineCalls.store(0);
    std::atomic<int> running{static_cast<int>(jobs.size())};
    std::vector<std::vector<double>> got(jobs.size());
    std::vector<std::thread> workers;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        workers.emplace_back([&, j] {
            got[j] = runJob(jobs[j], in, static_cast<int>(j) + 1);
            running.fetch_sub(1);
        });
    }
    long swaps = 0;
    while (running.load() > 0) {
        TOBREMA_setFIRRoutine(countingPlainRoutine);
        std::this_thread::yield();
        TOBREMA_setFIRRoutine(nullptr);
        ++swaps;
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    TOBREMA_setFIRRoutine(nullptr);

    // Both routines keep the same ring and sum in the same order, so swapping between blocks, as
    // often as it happens, leaves every output bit as it was.
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        ASSERT_EQ(got[j].size(), expected[j].size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got[j][i]),
                      std::bit_cast<std::uint64_t>(expected[j][i]))
                << "job " << j << ", sample " << i;
        }
    }
    EXPECT_GT(swaps, 0);
    EXPECT_GT(hostRoutineCalls.load(), 0) << "the host routine never ran while installed";
}

} // namespace
