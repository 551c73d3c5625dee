// The operations that the benchmarks time and bench/instructions.sh counts,
// shared so that both measure exactly the same thing.
//
// A scenario brings the library and the minimal backend into the state the
// operation starts from (setup), performs the operation once (run), and puts
// back whatever the operation changed so that the next run starts from the
// same state (restore, outside the library; may be null). check() runs after
// one run and says whether the operation took the path it is meant to
// measure, so that a change in the library cannot turn a benchmark into a
// measurement of some other, cheaper path unnoticed.
#pragma once

#include <string>
#include <vector>

namespace vcpb::bench {

struct Scenario {
    const char *name;
    const char *what;
    void (*setup)();
    void (*run)();
    void (*restore)();
    // Empty when the run did what it should, else what went wrong.
    std::string (*check)();
};

const std::vector<Scenario> &scenarios();

// Releases the selection and everything else a scenario set up.
void teardown();

}  // namespace vcpb::bench
