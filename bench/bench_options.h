// The command line the whole-process benchmarks share: [--runs N] [--markdown].
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct BenchOptions {
    int runs;
    bool markdown = false;
};

// False, with the usage on stderr, for anything else.
inline bool parse_bench_options(int argc, char **argv, BenchOptions *options) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            options->runs = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--markdown")) {
            options->markdown = true;
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--markdown]\n", argv[0]);
            return false;
        }
    }
    return true;
}
