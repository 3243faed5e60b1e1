// Spectrum cases at N = 4096 and 65536, items counted as points.
//
// The Hartley transform: the library's in-place transform against the step-by-step algorithm the
// tests hold as the oracle, against its bound (the butterflies' products and sums at the machine's
// arithmetic limit) and against FFTW's in-place discrete Hartley transform (an r2r plan of kind
// FFTW_DHT, planned with FFTW_MEASURE).
//
// The analyser as a whole, linear and in dB: one TOBREMA_doFHT of a full block (load, Kaiser
// window, transform, magnitudes, dB, running mean) against the plain analyser the tests hold as the
// oracle; its bound is the library's transform of a fresh copy of the block plus, in dB, a bare
// loop of the log10 calls, one per bin, that the exact result needs; the peer does the same work
// with FFTW (an r2c plan made with FFTW_MEASURE, the same window, |X| / N, 20 log10 against the
// same reference, the same running mean).
#include "bench_support.h"

#include "reference/plain_analyser.h"
#include "reference/plain_hartley.h"
#include "spectrum/hartley.h"
#include "support/simd_levels.h"

#include <tobremak.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(TOBREMAK_BENCH_FFTW)
#include <fftw3.h>
#endif

namespace bench {

namespace {

using tobremak::SimdLevel;

// A working block aligned for every vector width, the same for every implementation.
class Block {
  public:
    explicit Block(int size)
        : size_(size),
          data_(static_cast<double *>(std::aligned_alloc(64, sizeof(double) * padded(size))))
    {
        if (data_ == nullptr) {
            std::abort();
        }
    }
    ~Block() { std::free(data_); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    double *data() const { return data_; }
    int size() const { return size_; }

  private:
    static std::size_t padded(int size) { return (static_cast<std::size_t>(size) + 7) / 8 * 8; }
    int size_;
    double *data_;
};

// Each iteration copies a fresh signal into the block (the same copy for every implementation) and
// transforms it, so the values neither grow nor turn into infinities over the passes.
template <class Transform> void runTransforms(benchmark::State &state, Block &block, Transform t)
{
    const std::vector<double> signal = randomSignal(static_cast<std::size_t>(block.size()), 404);
    for (auto _ : state) {
        std::memcpy(block.data(), signal.data(), sizeof(double) * signal.size());
        t(block.data());
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    countItems(state, block.size());
}

int log2Of(int size)
{
    return std::countr_zero(static_cast<unsigned int>(size));
}

void libraryCase(benchmark::State &state, int size, SimdLevel level)
{
    const levels::Forced forced(level);
    state.SetLabel(tobremak::simdLevelName(tobremak::activeSimdLevel()));
    Block block(size);
    const int log2Size = log2Of(size);
    runTransforms(state, block,
                  [&](double *data) { tobremak::fhtTransform(data, size, log2Size); });
}

void plainCase(benchmark::State &state, int size)
{
    state.SetLabel("plain");
    Block block(size);
    const int log2Size = log2Of(size);
    runTransforms(state, block,
                  [&](double *data) { reference::plainFhtTransform(data, size, log2Size); });
}

// The products and sums of the butterflies of an N-point transform: the blocks of 2 and of 4 take
// one sum or difference per element; a block of 2L of a later stage takes E[0] + O[0] and
// E[0] - O[0], then for k = 1 .. L/2 - 1 four products and six sums, and for k = L/2, where the two
// pairs coincide, only t2 = s p - c p and its sum and difference: two products and three sums.
struct Operations {
    std::int64_t products = 0;
    std::int64_t sums = 0;
};

Operations butterflyOperations(int size, int log2Size)
{
    Operations total;
    total.sums = log2Size >= 2 ? 2 * std::int64_t{size} : std::int64_t{size} * log2Size;
    for (int s = 2; s < log2Size; ++s) {
        const std::int64_t half = std::int64_t{1} << s;
        const std::int64_t blocks = size / (2 * half);
        total.products += blocks * ((half / 2 - 1) * 4 + 2);
        total.sums += blocks * (2 + (half / 2 - 1) * 6 + 3);
    }
    return total;
}

// The twiddles are left out: they depend on N alone, so a transform could keep them from call to
// call, and the one cos and sin of each stage are a handful of calls per transform.
void boundCase(benchmark::State &state, int size)
{
    state.SetLabel("butterflies' " + arithmeticLimitLabel());
    Block block(size);
    const Operations operations = butterflyOperations(size, log2Of(size));
    runTransforms(state, block,
                  [&](double *) { runArithmeticLimit(operations.products, operations.sums); });
}

#if defined(TOBREMAK_BENCH_FFTW)
void fftwCase(benchmark::State &state, int size)
{
    state.SetLabel("FFTW_DHT, FFTW_MEASURE");
    Block block(size);
    // Planning with FFTW_MEASURE overwrites the block; the loop fills it afresh.
    fftw_plan plan = fftw_plan_r2r_1d(size, block.data(), block.data(), FFTW_DHT, FFTW_MEASURE);
    if (plan == nullptr) {
        std::abort();
    }
    runTransforms(state, block, [&](double *) { fftw_execute(plan); });
    fftw_destroy_plan(plan);
}
#endif

constexpr double kBeta = 8.0;
constexpr double kSampleRate = 48000.0;

// A set-up analyser, linear (dB false) or in dB against a tone of amplitude 1.0.
class Analyser {
  public:
    Analyser(int size, bool dB)
    {
        if (TOBREMA_initFHT(&fht_, size, kSampleRate, dB ? 1.0 : -1.0, kBeta) != 0) {
            std::abort();
        }
    }
    ~Analyser() { TOBREMA_doneFHT(&fht_); }
    Analyser(const Analyser &) = delete;
    Analyser &operator=(const Analyser &) = delete;
    TOBREMA_FHT *get() { return &fht_; }

  private:
    TOBREMA_FHT fht_{};
};

template <class Analyse> void runAnalyses(benchmark::State &state, int size, Analyse analyse)
{
    const std::vector<double> signal = randomSignal(static_cast<std::size_t>(size), 505);
    for (auto _ : state) {
        analyse(signal.data());
        benchmark::ClobberMemory();
    }
    countItems(state, size);
}

void analyserCase(benchmark::State &state, int size, bool dB, SimdLevel level)
{
    tobremak::seams::forceSimdLevel(level);
    state.SetLabel(tobremak::simdLevelName(tobremak::activeSimdLevel()));
    Analyser analyser(size, dB);
    runAnalyses(state, size, [&](const double *in) { TOBREMA_doFHT(analyser.get(), in, size); });
    tobremak::seams::restoreSimdLevel();
}

void plainAnalyserCase(benchmark::State &state, int size, bool dB)
{
    state.SetLabel("plain");
    Analyser analyser(size, dB);
    runAnalyses(state, size,
                [&](const double *in) { reference::plainAnalyse(analyser.get(), in, size); });
}

// The bin quotients bin / refLevel of one analysis of the benchmark's block: the log10 arguments
// of the dB step.
std::vector<double> decibelArguments(int size)
{
    Analyser analyser(size, false);
    const std::vector<double> signal = randomSignal(static_cast<std::size_t>(size), 505);
    TOBREMA_doFHT(analyser.get(), signal.data(), size);
    Analyser reference(size, true);
    std::vector<double> arguments(static_cast<std::size_t>(size / 2));
    for (int k = 0; k < size / 2; ++k) {
        arguments[static_cast<std::size_t>(k)] =
            analyser.get()->frame[k] / reference.get()->refLevel;
    }
    return arguments;
}

void analyserBoundCase(benchmark::State &state, int size, bool dB)
{
    state.SetLabel(dB ? "transform + log10 loop" : "transform");
    Block block(size);
    const int log2Size = log2Of(size);
    const std::vector<double> arguments = decibelArguments(size);
    std::vector<double> levels(arguments.size());
    runAnalyses(state, size, [&](const double *in) {
        std::memcpy(block.data(), in, sizeof(double) * static_cast<std::size_t>(size));
        tobremak::fhtTransform(block.data(), size, log2Size);
        if (dB) {
            for (std::size_t k = 0; k < arguments.size(); ++k) {
                levels[k] = std::log10(arguments[k]);
            }
            benchmark::DoNotOptimize(levels.data());
        }
    });
}

#if defined(TOBREMAK_BENCH_FFTW)
void fftwAnalyserCase(benchmark::State &state, int size, bool dB)
{
    state.SetLabel("r2c, FFTW_MEASURE");
    Analyser analyser(size, dB); // the window and the reference level
    const TOBREMA_FHT *fht = analyser.get();
    Block frame(size);
    std::vector<double> spectrum(static_cast<std::size_t>(size / 2));
    std::vector<double> mean(static_cast<std::size_t>(size / 2), 0.0);
    auto *transform =
        static_cast<fftw_complex *>(fftw_malloc(sizeof(fftw_complex) * (size / 2 + 1)));
    fftw_plan plan = fftw_plan_dft_r2c_1d(size, frame.data(), transform, FFTW_MEASURE);
    if (transform == nullptr || plan == nullptr) {
        std::abort();
    }
    double blocks = 0.0;
    const double n = static_cast<double>(size);
    runAnalyses(state, size, [&](const double *in) {
        for (int i = 0; i < size; ++i) {
            frame.data()[i] = in[i] * fht->window[i];
        }
        fftw_execute(plan);
        for (int k = 0; k < size / 2; ++k) {
            const double re = transform[k][0];
            const double im = transform[k][1];
            double bin = std::sqrt(re * re + im * im) / n;
            if (dB) {
                bin = 20.0 * std::log10(bin / fht->refLevel);
            }
            spectrum[static_cast<std::size_t>(k)] = bin;
            mean[static_cast<std::size_t>(k)] =
                (blocks * mean[static_cast<std::size_t>(k)] + bin) / (blocks + 1.0);
        }
        blocks = blocks + 1.0;
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::DoNotOptimize(mean.data());
    });
    fftw_destroy_plan(plan);
    fftw_free(transform);
}
#endif

void registerAnalyserCases(int size)
{
    for (bool dB : {false, true}) {
        const std::string measured =
            "analyser N=" + std::to_string(size) + (dB ? " dB" : " linear");
        benchmark::RegisterBenchmark(caseName(measured, "default", "library").c_str(), analyserCase,
                                     size, dB, SimdLevel::avx512);
        benchmark::RegisterBenchmark(caseName(measured, "default", "plain").c_str(),
                                     plainAnalyserCase, size, dB);
        benchmark::RegisterBenchmark(caseName(measured, "default", "bound").c_str(),
                                     analyserBoundCase, size, dB);
#if defined(TOBREMAK_BENCH_FFTW)
        benchmark::RegisterBenchmark(caseName(measured, "default", "FFTW").c_str(),
                                     fftwAnalyserCase, size, dB);
#endif
        for (SimdLevel level : {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2}) {
            if (static_cast<int>(level) <= static_cast<int>(tobremak::supportedSimdLevel())) {
                benchmark::RegisterBenchmark(
                    caseName(measured, tobremak::simdLevelName(level), "library").c_str(),
                    analyserCase, size, dB, level);
            }
        }
    }
}

} // namespace

void registerSpectrumCases()
{
    for (int size : {4096, 65536}) {
        registerAnalyserCases(size);
        const std::string measured = "hartley N=" + std::to_string(size);
        benchmark::RegisterBenchmark(caseName(measured, "default", "library").c_str(), libraryCase,
                                     size, SimdLevel::avx512);
        benchmark::RegisterBenchmark(caseName(measured, "default", "plain").c_str(), plainCase,
                                     size);
        benchmark::RegisterBenchmark(caseName(measured, "default", "bound").c_str(), boundCase,
                                     size);
#if defined(TOBREMAK_BENCH_FFTW)
        benchmark::RegisterBenchmark(caseName(measured, "default", "FFTW").c_str(), fftwCase, size);
#endif
        for (SimdLevel level : levels::runnable()) {
            const char *variant = tobremak::simdLevelName(level);
            benchmark::RegisterBenchmark(caseName(measured, variant, "library").c_str(),
                                         libraryCase, size, level);
        }
    }
}

} // namespace bench
