// FIR filter cases: the library's filter record against the direct form over the ring (a modulo
// per tap, as the tests' oracle has it), against its bound and against liquid-dsp's firfilt_rrrf,
// which filters in single precision. Blocks of 4096 samples through a low-pass record. The bound:
// the L products and L sums of every output at the machine's arithmetic limit.
#include "bench_support.h"

#include "fir/convolution.h"
#include "frame/simd_level.h"
#include "reference/plain_fir.h"
#include "support/simd_levels.h"

#include <tobremak.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(TOBREMAK_BENCH_LIQUID)
#include <liquid/liquid.h>
#endif

namespace bench {

namespace {

using tobremak::SimdLevel;

constexpr int kBlock = 4096;

// A low-pass record as a host sets one up: cut-off at a tenth of the sampling rate, sinc window.
struct LowPass {
    explicit LowPass(int length)
    {
        if (TOBREMA_initFIR(&fir, 48000.0, length, TOBREMA_LOWPASS, 4800.0, 0.0, 1, 1.0) != 0) {
            std::abort();
        }
    }
    ~LowPass() { TOBREMA_doneFIR(&fir); }
    LowPass(const LowPass &) = delete;
    LowPass &operator=(const LowPass &) = delete;
    TOBREMA_FIR fir{};
};

// Blocks through one filter, apart or in place. In place, each iteration first copies a fresh block
// into the working one (the same copy for every implementation), so the signal never decays or
// grows through thousands of passes.
template <class Filter> void runBlocks(benchmark::State &state, Filter filter, bool inPlace)
{
    const std::vector<double> in = randomSignal(kBlock, 101);
    std::vector<double> out(kBlock);
    for (auto _ : state) {
        if (inPlace) {
            std::memcpy(out.data(), in.data(), sizeof(double) * kBlock);
            filter(out.data(), out.data());
        } else {
            filter(out.data(), in.data());
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countItems(state, kBlock);
}

// The library as a host calls it: TOBREMA_doFIR on a record, with the default routine installed.
void libraryCase(benchmark::State &state, int length, SimdLevel level, bool inPlace)
{
    const levels::Forced forced(level);
    state.SetLabel(tobremak::simdLevelName(tobremak::activeSimdLevel()));
    LowPass record(length);
    runBlocks(
        state, [&](double *out, const double *in) { TOBREMA_doFIR(&record.fir, out, in, kBlock); },
        inPlace);
}

// The direct form over the same record's kernel and ring.
void plainCase(benchmark::State &state, int length, bool inPlace)
{
    state.SetLabel("plain");
    LowPass record(length);
    TOBREMA_FIR &fir = record.fir;
    runBlocks(
        state,
        [&](double *out, const double *in) {
            fir.pos = reference::plainFIRRoutine(fir.coeffs, fir.history, out, in, fir.length,
                                                 kBlock, fir.pos);
        },
        inPlace);
}

// Each output's products and sums, which no exact method avoids: length of each per output (in
// place, after the same copy of a fresh block as the other implementations).
void boundCase(benchmark::State &state, int length, bool inPlace)
{
    state.SetLabel(arithmeticLimitLabel());
    const std::int64_t operations = std::int64_t{length} * kBlock;
    runBlocks(
        state, [&](double *, const double *) { runArithmeticLimit(operations, operations); },
        inPlace);
}

#if defined(TOBREMAK_BENCH_LIQUID)
void liquidCase(benchmark::State &state, int length)
{
    LowPass record(length);
    std::vector<float> taps(record.fir.coeffs, record.fir.coeffs + length);
    const std::vector<double> signal = randomSignal(kBlock, 101);
    std::vector<float> in(signal.begin(), signal.end());
    std::vector<float> out(kBlock);
    firfilt_rrrf filter = firfilt_rrrf_create(taps.data(), static_cast<unsigned>(length));
    state.SetLabel("float");
    for (auto _ : state) {
        firfilt_rrrf_execute_block(filter, in.data(), kBlock, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    firfilt_rrrf_destroy(filter);
    countItems(state, kBlock);
}
#endif

std::string firCase(int length)
{
    return "fir L=" + std::to_string(length);
}

} // namespace

void registerFIRCases()
{
    const SimdLevel fastest = SimdLevel::avx512;
    for (int length : {31, 101, 255, 1023}) {
        const std::string measured = firCase(length);
        benchmark::RegisterBenchmark(caseName(measured, "default", "library").c_str(), libraryCase,
                                     length, fastest, false);
        benchmark::RegisterBenchmark(caseName(measured, "default", "plain").c_str(), plainCase,
                                     length, false);
        benchmark::RegisterBenchmark(caseName(measured, "default", "bound").c_str(), boundCase,
                                     length, false);
#if defined(TOBREMAK_BENCH_LIQUID)
        benchmark::RegisterBenchmark(caseName(measured, "default", "liquid-dsp").c_str(),
                                     liquidCase, length);
#endif
    }

    const std::string measured = firCase(101);
    benchmark::RegisterBenchmark(caseName(measured, "in place", "library").c_str(), libraryCase,
                                 101, fastest, true);
    benchmark::RegisterBenchmark(caseName(measured, "in place", "plain").c_str(), plainCase, 101,
                                 true);
    benchmark::RegisterBenchmark(caseName(measured, "in place", "bound").c_str(), boundCase, 101,
                                 true);
    for (SimdLevel level : levels::runnable()) {
        benchmark::RegisterBenchmark(
            caseName(measured, tobremak::simdLevelName(level), "library").c_str(), libraryCase, 101,
            level, false);
    }
    // As many threads as the machine has cores, each with a record of its own, against one;
    // throughput over wall time, five repetitions of each (the report takes their median).
    const int cores = coreCount();
    auto *threads = benchmark::RegisterBenchmark(caseName(measured, "threads", "library").c_str(),
                                                 libraryCase, 101, fastest, false);
    threads->Threads(1);
    if (cores > 1) {
        threads->Threads(cores);
    }
    threads->Repetitions(5)->UseRealTime();
}

} // namespace bench
