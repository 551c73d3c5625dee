// What the benches of whole processes on the emulated machine share beside
// their command line (bench_options.h): a scratch folder for the tools'
// runtime files, and medians.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vcpb::bench {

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
