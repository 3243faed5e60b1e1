// Pieces shared by the benchmark cases of every subsystem.
//
// Case names have three parts, "<case>/<variant>/<implementation>", which the report script pairs:
//   case            what is measured, e.g. "fir L=101"
//   variant         "default" (the fastest path this machine runs), a forced instruction-set
//                   level ("sse2"), "in place" or "threads"
//   implementation  "library", "plain" (the oracle of the tests, as written), "bound" (the
//                   operations the exact result cannot avoid: a bare loop of its sin, cos, exp or
//                   log10 calls, the transform, its chain of time additions, its products and sums
//                   at the machine's arithmetic limit, the searches and moves of a sorted window,
//                   or a memcpy of the same bytes) or a peer's name
// Every case counts items as samples (or transform points), so items_per_second is a throughput;
// its label names the path that ran. The ratios come from one run: library / plain of the same
// case and variant (or of the default variant), library / bound likewise, library / peer, and
// threads against one thread.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Uniform samples in [-1, 1) from a fixed seed: every implementation of a case sees the same input.
std::vector<double> randomSignal(std::size_t count, std::uint64_t seed);

// The items a case has processed: perIteration for each iteration of its loop.
inline void countItems(benchmark::State &state, std::int64_t perIteration)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * perIteration);
}

inline std::string caseName(const std::string &measured, const std::string &variant,
                            const std::string &implementation)
{
    return measured + "/" + variant + "/" + implementation;
}

// The machine's arithmetic limit: a bare loop of `products` products and `sums` sums of doubles in
// independent chains, every lane of the widest vectors this processor runs, no fused
// multiply-adds. Its label names the level.
void runArithmeticLimit(std::int64_t products, std::int64_t sums);
std::string arithmeticLimitLabel();

// The cores this process may run on (its affinity mask), which is what the thread cases use and
// the report states.
int coreCount();

// Each subsystem's file registers its cases.
void registerFIRCases();
void registerRankCases();
void registerEqualiserCases();
void registerSpectrumCases();
void registerNoiseCases();
void registerRoutineCases();

} // namespace bench
