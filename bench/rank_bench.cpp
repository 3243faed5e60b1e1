// Rank filter cases: the library's minimum, median and maximum records against the plain method
// (copy the window and sort it with qsort for every sample, as the tests' oracle has it). 65536
// samples per iteration, handed over in blocks of 4096 as a host would (in blocks of 480, 10 ms at
// 48 kHz, for the long median). Besides the clean signal, the variants "NaN every 100" and "NaN
// every 1000" put a NaN in every 100th or 1000th sample: the cost per sample must not change.
#include "bench_support.h"

#include "reference/plain_fir.h"

#include <tobremak.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace bench {

namespace {

constexpr int kSamples = 65536;
constexpr int kBlock = 4096;
constexpr int kShortBlock = 480;

struct RankRecord {
    RankRecord(int kind, int length)
    {
        if (TOBREMA_initFIR(&fir, 48000.0, length, kind, 0.0, 0.0, 1, 1.0) != 0) {
            std::abort();
        }
    }
    ~RankRecord() { TOBREMA_doneFIR(&fir); }
    RankRecord(const RankRecord &) = delete;
    RankRecord &operator=(const RankRecord &) = delete;
    TOBREMA_FIR fir{};
};

// The signal of a case: uniform samples, every nanEvery-th one (from sample nanEvery - 1 on) a NaN
// when nanEvery is above 0.
std::vector<double> caseSignal(int nanEvery)
{
    std::vector<double> in = randomSignal(kSamples, 202);
    for (int i = nanEvery - 1; nanEvery > 0 && i < kSamples; i += nanEvery) {
        in[static_cast<std::size_t>(i)] = std::numeric_limits<double>::quiet_NaN();
    }
    return in;
}

template <class Filter>
void runSignal(benchmark::State &state, int nanEvery, int block, Filter filter)
{
    const std::vector<double> in = caseSignal(nanEvery);
    std::vector<double> out(kSamples);
    for (auto _ : state) {
        for (int done = 0; done < kSamples; done += block) {
            filter(out.data() + done, in.data() + done, std::min(block, kSamples - done));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countItems(state, kSamples);
}

void libraryCase(benchmark::State &state, int kind, int length, int nanEvery, int block)
{
    state.SetLabel(kind == TOBREMA_MEDIAN ? "sorted window" : "extreme queue");
    RankRecord record(kind, length);
    runSignal(state, nanEvery, block, [&](double *out, const double *in, int count) {
        TOBREMA_doFIR(&record.fir, out, in, count);
    });
}

// Copy and qsort per sample over the same record's ring, its coefficient buffer as the scratch.
void plainCase(benchmark::State &state, int kind, int length, int nanEvery, int block)
{
    state.SetLabel("plain");
    RankRecord record(kind, length);
    TOBREMA_FIR &fir = record.fir;
    runSignal(state, nanEvery, block, [&](double *out, const double *in, int count) {
        fir.pos = reference::plainRankFilter(fir.coeffs, fir.history, out, in, fir.length, count,
                                             fir.pos, fir.rankIndex);
    });
}

} // namespace

void registerRankCases()
{
    struct Kind {
        int kind;
        const char *name;
    };
    struct Variant {
        const char *name;
        int nanEvery;
    };
    const Kind kinds[] = {
        {TOBREMA_MEDIAN, "median"}, {TOBREMA_MINIMUM, "minimum"}, {TOBREMA_MAXIMUM, "maximum"}};
    const Variant variants[] = {{"default", 0}, {"NaN every 100", 100}, {"NaN every 1000", 1000}};
    for (int length : {101, 255}) {
        for (const Kind &k : kinds) {
            const std::string measured = std::string(k.name) + " L=" + std::to_string(length);
            for (const Variant &v : variants) {
                benchmark::RegisterBenchmark(caseName(measured, v.name, "library").c_str(),
                                             libraryCase, k.kind, length, v.nanEvery, kBlock);
                benchmark::RegisterBenchmark(caseName(measured, v.name, "plain").c_str(), plainCase,
                                             k.kind, length, v.nanEvery, kBlock);
            }
        }
    }
    // A long median in 10 ms blocks; its plain method, a sort of 1001 values per sample, is left
    // out for the time it takes.
    for (const Variant &v : variants) {
        benchmark::RegisterBenchmark(caseName("median L=1001 in 480s", v.name, "library").c_str(),
                                     libraryCase, TOBREMA_MEDIAN, 1001, v.nanEvery, kShortBlock);
    }
}

} // namespace bench
