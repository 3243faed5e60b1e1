// Noise cases: the library's white and pink generators (blocks of 4096 through an oscillator
// record, the shared random source reserved once per block) against the plain per-sample loops the
// tests hold as the oracle. The plain white loop is a plain, unshared generator filling the block
// value by value. The bounds: for white noise a memcpy of the block, for pink noise the chain of
// one filter section's recurrence.
#include "bench_support.h"

#include "frame/random.h"
#include "reference/plain_noise.h"
#include "support/simd_levels.h"

#include <tobremak.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

namespace {

using tobremak::SimdLevel;

constexpr int kBlock = 4096;
constexpr double kAmplitude = 0.8;

using Generator = void (*)(TOBREMA_Osc *, double *, int);

template <class Fill> void runBlocks(benchmark::State &state, Fill fill)
{
    std::vector<double> out(kBlock);
    for (auto _ : state) {
        fill(out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countItems(state, kBlock);
}

void libraryCase(benchmark::State &state, Generator generator, SimdLevel level)
{
    const levels::Forced forced(level);
    state.SetLabel(tobremak::simdLevelName(tobremak::activeSimdLevel()));
    TOBREMA_Osc osc{};
    if (TOBREMA_initOsc(&osc, 0.0, kAmplitude, 1.0, 1.0, 0.0) != 0) {
        std::abort();
    }
    runBlocks(state, [&](double *out) { generator(&osc, out, kBlock); });
}

void plainWhiteCase(benchmark::State &state)
{
    state.SetLabel("plain");
    tobremak::RandomStream random(12345);
    runBlocks(state,
              [&](double *out) { reference::plainWhiteNoise(random, kAmplitude, out, kBlock); });
}

void plainPinkCase(benchmark::State &state)
{
    state.SetLabel("plain");
    tobremak::RandomStream random(12345);
    double pinkState[7] = {};
    runBlocks(state, [&](double *out) {
        reference::plainPinkNoise(random, kAmplitude, pinkState, out, kBlock);
    });
}

// White noise's bound: writing the block, a memcpy of the same bytes.
void whiteBoundCase(benchmark::State &state)
{
    state.SetLabel("memcpy");
    const std::vector<double> in(kBlock, 0.25);
    runBlocks(state, [&](double *out) { std::memcpy(out, in.data(), sizeof(double) * kBlock); });
}

// Pink noise's bound: one section's recurrence b = feedback * b + w * input, whose product and sum
// each sample must wait for; the six sections run beside it in the other lanes.
void pinkBoundCase(benchmark::State &state)
{
    state.SetLabel("one section's recurrence");
    const std::vector<double> white = randomSignal(kBlock, 808);
    double b = 0.0;
    runBlocks(state, [&](double *out) {
        for (int i = 0; i < kBlock; ++i) {
            b = 0.99886 * b + white[static_cast<std::size_t>(i)] * 0.0555179;
            out[i] = b;
        }
    });
}

} // namespace

void registerNoiseCases()
{
    struct Kind {
        const char *measured;
        Generator generator;
        void (*plain)(benchmark::State &);
        void (*bound)(benchmark::State &);
    };
    const Kind kinds[] = {{"white noise", TOBREMA_WhiteNoiseOsc, plainWhiteCase, whiteBoundCase},
                          {"pink noise", TOBREMA_PinkNoiseOsc, plainPinkCase, pinkBoundCase}};
    for (const Kind &kind : kinds) {
        benchmark::RegisterBenchmark(caseName(kind.measured, "default", "library").c_str(),
                                     libraryCase, kind.generator, SimdLevel::avx512);
        benchmark::RegisterBenchmark(caseName(kind.measured, "default", "plain").c_str(),
                                     kind.plain);
        benchmark::RegisterBenchmark(caseName(kind.measured, "default", "bound").c_str(),
                                     kind.bound);
    }
    for (SimdLevel level : levels::runnable()) {
        for (const Kind &kind : kinds) {
            benchmark::RegisterBenchmark(
                caseName(kind.measured, tobremak::simdLevelName(level), "library").c_str(),
                libraryCase, kind.generator, level);
        }
    }
}

} // namespace bench
