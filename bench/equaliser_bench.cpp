// Equaliser channel cases: the library's channel against the plain channel, whose band-pass and
// band-stop filters both run the direct form over the ring (a modulo per tap, as the tests' oracle
// has it) before the mix, and against its bound: the one convolution whose output the mix uses, its
// products and sums at the machine's arithmetic limit, then the mix itself. Blocks of 4096 samples,
// 101 taps, boosting and cutting.
#include "bench_support.h"

#include "frame/simd_level.h"
#include "reference/plain_fir.h"

#include <tobremak.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench {

namespace {

constexpr int kBlock = 4096;
constexpr int kTaps = 101;

// A channel as a host sets one up: 48 kHz, the band 1 .. 2 kHz, range 12 dB.
struct Channel {
    explicit Channel(double gainDB)
    {
        if (TOBREMA_initEQUCh(&eq, 48000.0, kTaps, 1000.0, 2000.0, 12.0) != 0) {
            std::abort();
        }
        TOBREMA_setEQUChK(&eq, gainDB);
    }
    ~Channel() { TOBREMA_doneEQUCh(&eq); }
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;
    TOBREMA_EQUCh eq{};
};

template <class Process> void runBlocks(benchmark::State &state, Process process)
{
    const std::vector<double> in = randomSignal(kBlock, 303);
    std::vector<double> out(kBlock);
    for (auto _ : state) {
        process(out.data(), in.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countItems(state, kBlock);
}

void libraryCase(benchmark::State &state, double gainDB)
{
    state.SetLabel(tobremak::simdLevelName(tobremak::activeSimdLevel()));
    Channel channel(gainDB);
    runBlocks(state, [&](double *out, const double *in) {
        TOBREMA_doEQUCh(&channel.eq, out, in, kBlock);
    });
}

void plainFilter(TOBREMA_FIR &fir, double *out, const double *in)
{
    fir.pos =
        reference::plainFIRRoutine(fir.coeffs, fir.history, out, in, fir.length, kBlock, fir.pos);
}

// Both filters convolved, the one whose output is used last, then the mix.
void plainCase(benchmark::State &state, double gainDB)
{
    state.SetLabel("plain");
    Channel channel(gainDB);
    TOBREMA_EQUCh &eq = channel.eq;
    runBlocks(state, [&](double *out, const double *in) {
        if (eq.gainDB > 0.0) {
            plainFilter(eq.bandStop, out, in);
            plainFilter(eq.bandPass, out, in);
            for (int i = 0; i < kBlock; ++i) {
                out[i] = eq.gainFactor * out[i] + in[i];
            }
        } else {
            plainFilter(eq.bandPass, out, in);
            plainFilter(eq.bandStop, out, in);
            for (int i = 0; i < kBlock; ++i) {
                out[i] = in[i] / eq.gainFactor + out[i];
            }
        }
    });
}

// The output needs one filter's convolution and the mix; the other filter's output is never used,
// so its ring only takes the block, a copy of 101 samples, left out here. The mix reads a fixed
// block in place of the convolution's output.
void boundCase(benchmark::State &state, double gainDB)
{
    state.SetLabel("one filter's " + arithmeticLimitLabel() + ", mix");
    Channel channel(gainDB);
    const TOBREMA_EQUCh &eq = channel.eq;
    const std::int64_t operations = std::int64_t{kTaps} * kBlock;
    const std::vector<double> filtered = randomSignal(kBlock, 304);
    runBlocks(state, [&](double *out, const double *in) {
        runArithmeticLimit(operations, operations);
        if (eq.gainDB > 0.0) {
            for (int i = 0; i < kBlock; ++i) {
                out[i] = eq.gainFactor * filtered[static_cast<std::size_t>(i)] + in[i];
            }
        } else {
            for (int i = 0; i < kBlock; ++i) {
                out[i] = in[i] / eq.gainFactor + filtered[static_cast<std::size_t>(i)];
            }
        }
    });
}

} // namespace

void registerEqualiserCases()
{
    const std::string measured = "equaliser L=" + std::to_string(kTaps);
    for (const auto &[variant, gainDB] : {std::pair{"boost", 6.0}, std::pair{"cut", -6.0}}) {
        benchmark::RegisterBenchmark(caseName(measured, variant, "library").c_str(), libraryCase,
                                     gainDB);
        benchmark::RegisterBenchmark(caseName(measured, variant, "plain").c_str(), plainCase,
                                     gainDB);
        benchmark::RegisterBenchmark(caseName(measured, variant, "bound").c_str(), boundCase,
                                     gainDB);
    }
}

} // namespace bench
