// What every fuzz target shares: a failed check prints what differed and
// aborts, which libFuzzer reports as a crash and saves the input for.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// The world's fault plans as a model keeps them: the model takes a use of a
// plan for every call it predicts, as the world does for every call it gets.
class FaultPlans {
   public:
    void inject(const std::string &op, sim::Fault fault, int times, int after = 0) {
        plans_[op] = {fault, times, after};
    }
    void clear() { plans_.clear(); }
    std::optional<sim::Fault> take(const std::string &op) {
        auto it = plans_.find(op);
        if (it == plans_.end()) return std::nullopt;
        if (it->second.skip > 0) {
            --it->second.skip;
            return std::nullopt;
        }
        sim::Fault f = it->second.fault;
        if (it->second.remaining > 0 && --it->second.remaining == 0) plans_.erase(it);
        return f;
    }

   private:
    struct Plan {
        sim::Fault fault;
        int remaining, skip;
    };
    std::map<std::string, Plan> plans_;
};

inline bool failed(const std::optional<sim::Fault> &f) {
    return f == sim::Fault::fails || f == sim::Fault::fails_after_writing;
}

inline std::string joined(const std::vector<std::string> &items) {
    std::string out;
    for (const auto &s : items) out += (out.empty() ? "" : " ") + s;
    return "[" + out + "]";
}

}  // namespace vcpb::fuzz
