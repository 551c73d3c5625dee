// What every fuzz target shares: a failed check prints what differed and
// aborts, which libFuzzer reports as a crash and saves the input for.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/simulated/world.h"

namespace vcpb::fuzz {

[[noreturn]] inline void fail(const std::string &what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

inline void require(bool condition, const std::string &what) {
    if (!condition) fail(what);
}

// The world's handle and heap checks must hold after every step.
inline void require_no_violation(const sim::World &world, const std::string &step) {
    if (!world.violations().empty()) fail(step + ": " + world.violations().front());
}

inline void require_clean(const sim::World &world, const std::string &step) {
    auto problems = world.check_clean();
    if (!problems.empty()) fail(step + ": " + problems.front());
}

// Operations of the calls logged from index `from` on, in order.
inline std::vector<std::string> operations_since(const sim::World &world, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < world.calls().size(); ++i) out.push_back(world.calls()[i].operation);
    return out;
}

inline std::string joined(const std::vector<std::string> &items) {
    std::string out;
    for (const auto &s : items) out += (out.empty() ? "" : " ") + s;
    return "[" + out + "]";
}

}  // namespace vcpb::fuzz
