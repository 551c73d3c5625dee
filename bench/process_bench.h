// What the benches of whole processes on the emulated machine share: their
// command line, a scratch folder for the tools' runtime and cache files, and
// medians.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vcpb::bench {

struct ProcessBenchOptions {
    int runs;
    bool markdown = false;
};

// [--runs N] [--markdown]; false (after the usage line) for anything else.
inline bool parse_options(int argc, char **argv, ProcessBenchOptions &o) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) o.runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--markdown")) o.markdown = true;
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--markdown]\n", argv[0]);
            return false;
        }
    }
    return true;
}

// A fresh folder below /tmp holding XDG_RUNTIME_DIR (private, as the hold
// files want it) for the tools run from now on, with VCPB_PLATFORM unset so
// that they drive the emulated machine. Empty when it could not be made.
// (The testbed gives the tools a cache folder of its own.)
inline std::string scratch_environment(const std::string &name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    namespace fs = std::filesystem;
    std::string runtime = pattern + "/runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("VCPB_PLATFORM");
    return pattern;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace vcpb::bench
