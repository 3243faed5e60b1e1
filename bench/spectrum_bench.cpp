// Hartley transform cases: the library's in-place transform against the step-by-step algorithm
// the tests hold as the oracle and against FFTW's in-place discrete Hartley transform (an r2r plan
// of kind FFTW_DHT, planned with FFTW_MEASURE). N = 4096 and 65536, items counted as points.
#include "bench_support.h"

#include "reference/plain_hartley.h"
#include "spectrum/hartley.h"
#include "support/simd_levels.h"

#include <bit>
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

int log2Of(int size) { return std::countr_zero(static_cast<unsigned int>(size)); }

void libraryCase(benchmark::State &state, int size, SimdLevel level)
{
    const levels::Forced forced(level);
    state.SetLabel(tobremak::simdLevelName(tobremak::activeSimdLevel()));
    Block block(size);
    const int log2Size = log2Of(size);
    runTransforms(state, block, [&](double *data) { tobremak::fhtTransform(data, size, log2Size); });
}

void plainCase(benchmark::State &state, int size)
{
    state.SetLabel("plain");
    Block block(size);
    const int log2Size = log2Of(size);
    runTransforms(state, block,
                  [&](double *data) { reference::plainFhtTransform(data, size, log2Size); });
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

} // namespace

void registerSpectrumCases()
{
    for (int size : {4096, 65536}) {
        const std::string measured = "hartley N=" + std::to_string(size);
        benchmark::RegisterBenchmark(caseName(measured, "default", "library").c_str(), libraryCase,
                                     size, SimdLevel::avx512);
        benchmark::RegisterBenchmark(caseName(measured, "default", "plain").c_str(), plainCase,
                                     size);
#if defined(TOBREMAK_BENCH_FFTW)
        benchmark::RegisterBenchmark(caseName(measured, "default", "FFTW").c_str(), fftwCase,
                                     size);
#endif
        for (SimdLevel level : levels::runnable()) {
            const char *variant = tobremak::simdLevelName(level);
            benchmark::RegisterBenchmark(caseName(measured, variant, "library").c_str(),
                                         libraryCase, size, level);
#if defined(TOBREMAK_BENCH_FFTW)
            benchmark::RegisterBenchmark(caseName(measured, variant, "FFTW").c_str(), fftwCase,
                                         size);
#endif
        }
    }
}

} // namespace bench
