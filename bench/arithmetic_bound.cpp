// The machine's arithmetic limit for products and sums of doubles, and the processor's core count.
//
// The limit is a bare loop of independent chains, kChains of products p = p * m and kChains of sums
// a = a + t, in every lane of the widest vectors this processor runs: no chain waits for another,
// so the loop runs at the throughput of the multipliers and adders, not at their latency. Products
// and sums stay separate operations (the build never contracts them into fused multiply-adds).
// m is 1.0 and t is 1.0, read where the compiler cannot see them, so no value grows out of range,
// turns subnormal or is folded away.
#include "bench_support.h"

#include "frame/simd_level.h"
#include "frame/simd_vectors.h"

#include <sched.h>

#include <algorithm>
#include <string>
#include <thread>

namespace bench {

namespace {

using tobremak::SimdLevel;
using tobremak::simd::kLanes;

// Chains of each kind: with the factor and the term, 2 * kChains + 2 vector registers, within the
// sixteen of SSE2 and AVX2, and enough to cover the latency of the products and sums.
constexpr int kChains = 6;

// steps of kChains vector products and kChains vector sums, then extraSums steps of sums alone and
// extraProducts steps of products alone.
template <class V>
[[gnu::always_inline]] inline void chains(std::int64_t steps, std::int64_t extraSums,
                                          std::int64_t extraProducts, double factor, double term)
{
    V m;
    V t;
    tobremak::simd::broadcast(m, factor);
    tobremak::simd::broadcast(t, term);
    V p[kChains];
    V a[kChains];
    for (int k = 0; k < kChains; ++k) {
        tobremak::simd::broadcast(p[k], 1.0 + k);
        tobremak::simd::broadcast(a[k], 0.0);
    }
    for (std::int64_t i = 0; i < steps; ++i) {
#pragma GCC unroll 16
        for (int k = 0; k < kChains; ++k) {
            p[k] = p[k] * m;
            a[k] = a[k] + t;
        }
    }
    for (std::int64_t i = 0; i < extraSums; ++i) {
#pragma GCC unroll 16
        for (int k = 0; k < kChains; ++k) {
            a[k] = a[k] + t;
        }
    }
    for (std::int64_t i = 0; i < extraProducts; ++i) {
#pragma GCC unroll 16
        for (int k = 0; k < kChains; ++k) {
            p[k] = p[k] * m;
        }
    }
    for (int k = 0; k < kChains; ++k) {
        benchmark::DoNotOptimize(p[k]);
        benchmark::DoNotOptimize(a[k]);
    }
}

using ChainsFunction = void(std::int64_t, std::int64_t, std::int64_t, double, double);

void chainsScalar(std::int64_t steps, std::int64_t sums, std::int64_t products, double m, double t)
{
    chains<double>(steps, sums, products, m, t);
}

#if defined(__x86_64__)
void chainsSse2(std::int64_t steps, std::int64_t sums, std::int64_t products, double m, double t)
{
    chains<tobremak::simd::Vector2>(steps, sums, products, m, t);
}

[[gnu::target("avx2")]] void chainsAvx2(std::int64_t steps, std::int64_t sums,
                                        std::int64_t products, double m, double t)
{
    chains<tobremak::simd::Vector4>(steps, sums, products, m, t);
}

[[gnu::target("avx512f")]] void chainsAvx512(std::int64_t steps, std::int64_t sums,
                                             std::int64_t products, double m, double t)
{
    chains<tobremak::simd::Vector8>(steps, sums, products, m, t);
}
#endif

struct Widest {
    ChainsFunction *run;
    int lanes;
};

// The widest level this processor runs; never a level it lacks.
Widest widest()
{
#if defined(__x86_64__)
    switch (tobremak::supportedSimdLevel()) {
    case SimdLevel::avx512:
        return {chainsAvx512, kLanes<tobremak::simd::Vector8>};
    case SimdLevel::avx2:
        return {chainsAvx2, kLanes<tobremak::simd::Vector4>};
    case SimdLevel::sse2:
        return {chainsSse2, kLanes<tobremak::simd::Vector2>};
    case SimdLevel::scalar:
        break;
    }
#endif
    return {chainsScalar, 1};
}

} // namespace

std::string arithmeticLimitLabel()
{
    return std::string("mul + add limit, ") +
           tobremak::simdLevelName(tobremak::supportedSimdLevel());
}

void runArithmeticLimit(std::int64_t products, std::int64_t sums)
{
    static const Widest level = widest();
    const std::int64_t perStep = static_cast<std::int64_t>(kChains) * level.lanes;
    const std::int64_t productSteps = (products + perStep - 1) / perStep;
    const std::int64_t sumSteps = (sums + perStep - 1) / perStep;
    const std::int64_t both = std::min(productSteps, sumSteps);
    double factor = 1.0;
    double term = 1.0;
    benchmark::DoNotOptimize(factor);
    benchmark::DoNotOptimize(term);
    level.run(both, sumSteps - both, productSteps - both, factor, term);
}

int coreCount()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return CPU_COUNT(&allowed);
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace bench
