// The benchmark program: registers every subsystem's cases, records the machine in the context of
// the output (processor, the cores the process may run on, fastest instruction-set path) and runs
// Google Benchmark.
#include "bench_support.h"

#include "frame/simd_level.h"

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace bench {

std::vector<double> randomSignal(std::size_t count, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> samples(count);
    for (double &s : samples) {
        s = uniform(engine);
    }
    return samples;
}

} // namespace bench

namespace {

std::string processorName()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                return line.substr(line.find_first_not_of(' ', colon + 1));
            }
        }
    }
    return "unknown";
}

} // namespace

int main(int argc, char **argv)
{
    bench::registerFIRCases();
    bench::registerRankCases();
    bench::registerEqualiserCases();
    bench::registerSpectrumCases();
    bench::registerNoiseCases();
    bench::registerRoutineCases();

    benchmark::AddCustomContext("processor", processorName());
    benchmark::AddCustomContext("cores", std::to_string(bench::coreCount()));
    benchmark::AddCustomContext("simd", tobremak::simdLevelName(tobremak::supportedSimdLevel()));

    // Each case runs for at least 0.2 s unless the command line says otherwise (a later
    // --benchmark_min_time wins), so that the whole run stays well within two minutes on two cores.
    std::vector<char *> args(argv, argv + argc);
    std::string minTime = "--benchmark_min_time=0.2";
    args.insert(args.begin() + 1, minTime.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
