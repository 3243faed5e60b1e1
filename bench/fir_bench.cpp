// FIR filter cases: the library's block convolution against the direct form over the ring (a modulo
// per tap, as the tests' oracle has it) and against liquid-dsp's firfilt_rrrf, which filters in
// single precision. Blocks of 4096 samples through a low-pass kernel.
#include "bench_support.h"

#include "fir/fast_convolution.h"
#include "reference/plain_fir.h"

#include <cmath>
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

// A Hann-windowed sinc low-pass at a tenth of the sampling rate: realistic taps, no subnormals.
std::vector<double> lowPassKernel(int length)
{
    const double pi = 3.141592653589793;
    const double cutoff = 0.1;
    const double centre = 0.5 * (length - 1);
    std::vector<double> coeffs(static_cast<std::size_t>(length));
    for (int m = 0; m < length; ++m) {
        const double t = m - centre;
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * pi * cutoff * t) / (pi * t);
        const double window = 0.5 - 0.5 * std::cos(2.0 * pi * (m + 0.5) / length);
        coeffs[static_cast<std::size_t>(m)] = sinc * window;
    }
    return coeffs;
}

// The state of one linear filter, a record's coefficients, ring and write position.
struct FilterState {
    explicit FilterState(int length)
        : coeffs(lowPassKernel(length)), history(static_cast<std::size_t>(length), 0.0)
    {
    }
    std::vector<double> coeffs;
    std::vector<double> history;
    int pos = 0;
};

using Routine = int (*)(const double *, double *, double *, const double *, int, int, int);

// Blocks through `routine`, apart or in place. In place, each iteration first copies a fresh block
// into the working one (the same copy for every implementation), so the signal never decays or
// grows through thousands of passes.
void runRoutine(benchmark::State &state, Routine routine, int length, bool inPlace)
{
    FilterState filter(length);
    const std::vector<double> in = randomSignal(kBlock, 101);
    std::vector<double> out(kBlock);
    for (auto _ : state) {
        if (inPlace) {
            std::memcpy(out.data(), in.data(), sizeof(double) * kBlock);
            filter.pos = routine(filter.coeffs.data(), filter.history.data(), out.data(),
                                 out.data(), length, kBlock, filter.pos);
        } else {
            filter.pos = routine(filter.coeffs.data(), filter.history.data(), out.data(),
                                 in.data(), length, kBlock, filter.pos);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countItems(state, kBlock);
}

void libraryCase(benchmark::State &state, int length, SimdLevel level, bool inPlace)
{
    tobremak::forceSimdLevel(level);
    state.SetLabel(tobremak::simdLevelName(tobremak::activeSimdLevel()));
    runRoutine(state, tobremak::convolveBlock, length, inPlace);
    tobremak::forceSimdLevel(SimdLevel::avx512);
}

void plainCase(benchmark::State &state, int length, bool inPlace)
{
    state.SetLabel("plain");
    runRoutine(state, reference::plainFIRRoutine, length, inPlace);
}

#if defined(TOBREMAK_BENCH_LIQUID)
void liquidCase(benchmark::State &state, int length)
{
    const std::vector<double> kernel = lowPassKernel(length);
    std::vector<float> taps(kernel.begin(), kernel.end());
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

std::string firCase(int length) { return "fir L=" + std::to_string(length); }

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
#if defined(TOBREMAK_BENCH_LIQUID)
        benchmark::RegisterBenchmark(caseName(measured, "default", "liquid-dsp").c_str(),
                                     liquidCase, length);
#endif
    }

    const std::string measured = firCase(101);
    benchmark::RegisterBenchmark(caseName(measured, "in place", "library").c_str(), libraryCase, 101,
                                 fastest, true);
    benchmark::RegisterBenchmark(caseName(measured, "in place", "plain").c_str(), plainCase, 101,
                                 true);
    for (SimdLevel level : {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2, SimdLevel::avx512}) {
        if (static_cast<int>(level) <= static_cast<int>(tobremak::supportedSimdLevel())) {
            benchmark::RegisterBenchmark(
                caseName(measured, tobremak::simdLevelName(level), "library").c_str(), libraryCase,
                101, level, false);
        }
    }
    // Eight threads, each with a record of its own, against one; throughput over wall time.
    benchmark::RegisterBenchmark(caseName(measured, "threads", "library").c_str(), libraryCase, 101,
                                 fastest, false)
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
}

} // namespace bench
