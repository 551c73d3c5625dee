// Runs each scenario of scenarios.cpp N times between callgrind's zeroing
// and dumping of its counters, one dump per scenario, named after it.
// bench/instructions.sh runs it under callgrind and prints the counts. Run
// natively, it only checks that every scenario takes its intended path.
//
//   vcpbridge_instructions [--runs N] [--list] [scenario ...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scenarios.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

int main(int argc, char **argv) {
    long runs = 1000;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--list") == 0) {
            for (const auto &s : vcpb::bench::scenarios()) std::printf("%s\t%s\n", s.name, s.what);
            return 0;
        } else {
            wanted.emplace_back(argv[i]);
        }
    }

    int failures = 0;
    for (const auto &s : vcpb::bench::scenarios()) {
        if (!wanted.empty()) {
            bool found = false;
            for (auto &w : wanted) found |= w == s.name;
            if (!found) continue;
        }
        s.setup();
        // The first run also binds every symbol the path needs, so the
        // counted runs see no dynamic linker.
        s.run();
        std::string problem = s.check();
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: %s\n", s.name, problem.c_str());
            ++failures;
            vcpb::bench::teardown();
            continue;
        }
        if (s.restore) s.restore();
        CALLGRIND_ZERO_STATS;
        for (long r = 0; r < runs; ++r) {
            s.run();
            if (s.restore) s.restore();
        }
        CALLGRIND_DUMP_STATS_AT(s.name);
        vcpb::bench::teardown();
    }
    return failures ? 1 : 0;
}
