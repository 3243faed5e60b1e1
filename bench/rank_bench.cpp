// Rank filter cases: the library's minimum, median and maximum records against the plain method
// (copy the window and sort it with qsort for every sample, as the tests' oracle has it). 65536
// samples per iteration, handed over in blocks of 4096 as a host would.
#include "bench_support.h"

#include "reference/plain_fir.h"

#include <tobremak.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

namespace {

constexpr int kSamples = 65536;
constexpr int kBlock = 4096;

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

template <class Filter> void runSignal(benchmark::State &state, Filter filter)
{
    const std::vector<double> in = randomSignal(kSamples, 202);
    std::vector<double> out(kSamples);
    for (auto _ : state) {
        for (int done = 0; done < kSamples; done += kBlock) {
            filter(out.data() + done, in.data() + done);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countItems(state, kSamples);
}

void libraryCase(benchmark::State &state, int kind, int length)
{
    state.SetLabel(kind == TOBREMA_MEDIAN ? "sorted window" : "extreme queue");
    RankRecord record(kind, length);
    runSignal(state,
              [&](double *out, const double *in) { TOBREMA_doFIR(&record.fir, out, in, kBlock); });
}

// Copy and qsort per sample over the same record's ring, its coefficient buffer as the scratch.
void plainCase(benchmark::State &state, int kind, int length)
{
    state.SetLabel("plain");
    RankRecord record(kind, length);
    TOBREMA_FIR &fir = record.fir;
    runSignal(state, [&](double *out, const double *in) {
        fir.pos = reference::plainRankFilter(fir.coeffs, fir.history, out, in, fir.length, kBlock,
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
    const Kind kinds[] = {
        {TOBREMA_MEDIAN, "median"}, {TOBREMA_MINIMUM, "minimum"}, {TOBREMA_MAXIMUM, "maximum"}};
    for (int length : {101, 255}) {
        for (const Kind &k : kinds) {
            const std::string measured = std::string(k.name) + " L=" + std::to_string(length);
            benchmark::RegisterBenchmark(caseName(measured, "default", "library").c_str(),
                                         libraryCase, k.kind, length);
            benchmark::RegisterBenchmark(caseName(measured, "default", "plain").c_str(), plainCase,
                                         k.kind, length);
        }
    }
}

} // namespace bench
