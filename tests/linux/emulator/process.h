// Runs a program to its end, as a child of the process that holds the
// emulated machine, and takes what it printed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vcpb::emulator {

struct Run {
    int status = -1;  // exit status; 128 + signal when killed; -1 when it could not start
    std::string out, err;
    std::chrono::nanoseconds elapsed{};  // from start to exit
};

struct RunOptions {
    std::vector<std::string> unset;   // environment variables to remove
    std::vector<std::string> set;     // NAME=value to add
    bool as_nobody = false;           // drop root to the user nobody first
    // Or to this uid (and the gid of the same number): a user of the test's
    // own, with nothing of its own yet (Testbed::open_to_all lets it in).
    std::optional<unsigned> as_user;
    std::chrono::seconds timeout{60};
};

Run run(const std::vector<std::string> &argv, const RunOptions &options = {});

}  // namespace vcpb::emulator
