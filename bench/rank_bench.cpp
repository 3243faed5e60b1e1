// Rank filter cases: the library's minimum, median and maximum records against the plain method
// (copy the window and sort it with qsort for every sample, as the tests' oracle has it) and
// against their bounds. 65536 samples per iteration, handed over in blocks of 4096 as a host would
// (in blocks of 480, 10 ms at 48 kHz, for the long median); the plain method, a sort per sample,
// takes only the first 4096 of them (960 for the long median) so that its rows stay short. Besides
// the clean signal, the variants "NaN every 100" and "NaN every 1000" put a NaN in every 100th or
// 1000th sample: the cost per sample must not change.
//
// The bounds: for the minimum and the maximum, whose queue does a constant amount of work per
// sample (amortised), a memcpy of the same bytes; for the median, the work of keeping the window
// sorted, which no method that keeps it sorted avoids: per sample one binary search for the place
// of the entering value and a move of the values between the places of the leaving and the
// entering value, as many as that sample of this signal moves.
#include "bench_support.h"

#include "reference/plain_fir.h"

#include <tobremak.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// The first `samples` samples of the case's signal in blocks, every iteration.
template <class Filter>
void runSignal(benchmark::State &state, int nanEvery, int block, Filter filter,
               int samples = kSamples)
{
    const std::vector<double> in = caseSignal(nanEvery);
    std::vector<double> out(kSamples);
    for (auto _ : state) {
        for (int done = 0; done < samples; done += block) {
            filter(out.data() + done, in.data() + done, std::min(block, samples - done));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countItems(state, samples);
}

void libraryCase(benchmark::State &state, int kind, int length, int nanEvery, int block)
{
    state.SetLabel(kind == TOBREMA_MEDIAN ? "sorted window" : "running extremes");
    RankRecord record(kind, length);
    runSignal(state, nanEvery, block, [&](double *out, const double *in, int count) {
        TOBREMA_doFIR(&record.fir, out, in, count);
    });
}

// Copy and qsort per sample over the same record's ring, its coefficient buffer as the scratch.
void plainCase(benchmark::State &state, int kind, int length, int nanEvery, int block, int samples)
{
    state.SetLabel("plain");
    RankRecord record(kind, length);
    TOBREMA_FIR &fir = record.fir;
    runSignal(
        state, nanEvery, block,
        [&](double *out, const double *in, int count) {
            fir.pos = reference::plainRankFilter(fir.coeffs, fir.history, out, in, fir.length,
                                                 count, fir.pos, fir.rankIndex);
        },
        samples);
}

// The minimum's and the maximum's bound: reading the input and writing the output.
void extremeBoundCase(benchmark::State &state, int nanEvery)
{
    state.SetLabel("memcpy");
    const std::vector<double> in = caseSignal(nanEvery);
    std::vector<double> out(kSamples);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), sizeof(double) * kSamples);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countItems(state, kSamples);
}

bool windowBefore(double a, double b)
{
    return reference::plainWindowOrder(&a, &b) < 0;
}

// The values each sample of the signal moves in the sorted window of `length` of the benchmark's
// loop, where each pass over the signal finds the window the last one left (the first pass, from
// the all-zero window of a new record, is only the run-up): those between the leaving value's place
// and the entering value's, counted negative when they move down (the entering value is above the
// leaving one).
std::vector<int> movedValues(const std::vector<double> &in, int length)
{
    std::vector<double> ring(static_cast<std::size_t>(length), 0.0);
    std::vector<double> sorted(ring);
    std::vector<int> moved(in.size());
    std::size_t pos = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double leaving = ring[pos];
            ring[pos] = in[i];
            pos = pos + 1 == ring.size() ? 0 : pos + 1;
            const auto from = std::lower_bound(sorted.begin(), sorted.end(), leaving, windowBefore);
            sorted.erase(from);
            const auto to = std::lower_bound(sorted.begin(), sorted.end(), in[i], windowBefore);
            moved[i] = static_cast<int>(from - to);
            sorted.insert(to, in[i]);
        }
    }
    return moved;
}

// Index of the first value of sorted[0 .. n) not below v, halving without a branch; n >= 1.
std::size_t searchPlace(const double *sorted, std::size_t n, double v)
{
    const double *base = sorted;
    while (n > 1) {
        const std::size_t half = n / 2;
        base = base[half] < v ? base + half : base;
        n -= half;
    }
    return static_cast<std::size_t>(base - sorted) + (*base < v ? 1 : 0);
}

// The median's bound: per sample one search in a sorted window of the signal, a move of as many
// values as that sample moves in the filter, in the same direction, at the searched place, and
// the output read from the window.
void medianBoundCase(benchmark::State &state, int length, int nanEvery)
{
    state.SetLabel("search + move");
    const std::vector<double> in = caseSignal(nanEvery);
    const std::vector<int> moved = movedValues(in, length);
    const std::size_t n = static_cast<std::size_t>(length);
    std::vector<double> window(in.begin(), in.begin() + length);
    std::sort(window.begin(), window.end(), windowBefore);
    std::vector<double> scratch(window);
    scratch.push_back(0.0);
    std::vector<double> out(kSamples);
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            const int shift = moved[i];
            const std::size_t span = static_cast<std::size_t>(shift < 0 ? -shift : shift);
            const std::size_t place = std::min(searchPlace(window.data(), n, in[i]), n - span);
            double *low = scratch.data() + place;
            if (shift < 0) {
                std::memmove(low, low + 1, sizeof(double) * span);
            } else {
                std::memmove(low + 1, low, sizeof(double) * span);
            }
            out[i] = scratch[n / 2];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countItems(state, kSamples);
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
                                             k.kind, length, v.nanEvery, kBlock, kBlock);
                if (k.kind == TOBREMA_MEDIAN) {
                    benchmark::RegisterBenchmark(caseName(measured, v.name, "bound").c_str(),
                                                 medianBoundCase, length, v.nanEvery);
                } else {
                    benchmark::RegisterBenchmark(caseName(measured, v.name, "bound").c_str(),
                                                 extremeBoundCase, v.nanEvery);
                }
            }
        }
    }
    // A long median in 10 ms blocks.
    const std::string longMedian = "median L=1001 in 480s";
    for (const Variant &v : variants) {
        benchmark::RegisterBenchmark(caseName(longMedian, v.name, "library").c_str(), libraryCase,
                                     TOBREMA_MEDIAN, 1001, v.nanEvery, kShortBlock);
        benchmark::RegisterBenchmark(caseName(longMedian, v.name, "plain").c_str(), plainCase,
                                     TOBREMA_MEDIAN, 1001, v.nanEvery, kShortBlock,
                                     2 * kShortBlock);
        benchmark::RegisterBenchmark(caseName(longMedian, v.name, "bound").c_str(), medianBoundCase,
                                     1001, v.nanEvery);
    }
}

} // namespace bench
