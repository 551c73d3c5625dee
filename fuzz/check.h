// What every fuzz target shares: a failed check prints what differed and
// aborts, which libFuzzer reports as a crash and saves the input for.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/backends.h"
#include "platform/simulated/world.h"
#include "state.h"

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

// One input's run: the library reset onto a fresh simulated world, then
// steps read from the input, each checked as it ends, and the world left
// clean. The trail of steps taken is the report of a failed check, and with
// VCPB_FUZZ_TRACE set it is printed at the end.
class Run {
   public:
    Run() {
        reset_library_state();
        platform::put_in_force(platform::simulated_platform);
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    sim::World world;

    // At most `most` steps while the input lasts. step(first_call) takes one,
    // first_call being the index of its first logged call, and says what it
    // did (nothing: no check); check(first_call, trail) then checks it, and the
    // world's handle and heap checks must hold.
    template <typename Step, typename Check>
    void steps(FuzzedDataProvider &in, int most, Step step, Check check) {
        for (int n = 0; n < most && in.remaining_bytes() > 0; ++n) {
            const std::size_t first_call = world.calls().size();
            std::optional<std::string> done = step(first_call);
            if (!done) continue;
            trail_ += *done + "\n";
            check(first_call, trail_);
            require_no_violation(world, trail_);
        }
    }

    const std::string &trail() const { return trail_; }

    void finish(const std::string &when) {
        require_clean(world, trail_ + when);
        if (std::getenv("VCPB_FUZZ_TRACE")) std::fprintf(stderr, "%s", trail_.c_str());
    }

   private:
    std::string trail_;
};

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

// The entry point of a target whose input is read through a
// FuzzedDataProvider by one_input(in).
#define VCPB_FUZZ_TARGET(one_input)                                           \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { \
        FuzzedDataProvider in(data, size);                                    \
        return one_input(in);                                                 \
    }
