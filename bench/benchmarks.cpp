// Wall-clock time of the library's operations on the minimal backend, one
// Google Benchmark per scenario of scenarios.cpp.
#include <benchmark/benchmark.h>

#include "scenarios.h"

namespace {

void measure(benchmark::State &state, const vcpb::bench::Scenario &s) {
    s.setup();
    s.run();
    std::string problem = s.check();
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        vcpb::bench::teardown();
        return;
    }
    if (s.restore) s.restore();
    for (auto _ : state) {
        s.run();
        if (s.restore) s.restore();
    }
    vcpb::bench::teardown();
}

}  // namespace

int main(int argc, char **argv) {
    for (const auto &s : vcpb::bench::scenarios()) benchmark::RegisterBenchmark(s.name, measure, s);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
