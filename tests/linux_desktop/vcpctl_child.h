// vcpctl as a child of the test, run until the test stops it, its output
// collected as it comes. The child gets this process's environment without
// VCPB_PLATFORM: this PC's platform, here the emulated machine.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testbed.h"
#include "x_session.h"

extern char **environ;

namespace desktop_test {

class Watch {
   public:
    explicit Watch(const std::vector<std::string> &args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<std::string> argv{VCPCTL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> c_argv;
        for (auto &a : argv) c_argv.push_back(a.data());
        c_argv.push_back(nullptr);
        std::vector<char *> env;  // this PC's platform: here, the emulated machine
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "VCPB_PLATFORM=", 14) != 0) env.push_back(*e);
        env.push_back(nullptr);
        if (posix_spawn(&pid_, c_argv[0], &actions, nullptr, c_argv.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~Watch() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // Reads until the output holds the text; false when the bound passes.
    // From the given offset of the output on.
    bool wait_for_output(const std::string &text, std::size_t from = 0) {
        auto deadline = std::chrono::steady_clock::now() + desktop_test::kBound;
        while (output_.find(text, from) == std::string::npos)
            if (!read_some(deadline)) return false;
        return true;
    }
    // The same for text that comes after what the last wait_for_next found.
    bool wait_for_next(const std::string &text) {
        auto deadline = std::chrono::steady_clock::now() + desktop_test::kBound;
        std::size_t at;
        while ((at = output_.find(text, cursor_)) == std::string::npos)
            if (!read_some(deadline)) return false;
        cursor_ = at + text.size();
        return true;
    }
    // Sends the signal and waits for the exit; the exit status.
    int stop(int signal) {
        kill(pid_, signal);
        while (wait_for_output("\x01never")) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string &output() const { return output_; }
    pid_t pid() const { return pid_; }

   private:
    // Reads what comes next; false at the deadline or the end of the output.
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd p{out_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[512];
        ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    std::size_t cursor_ = 0;
};

// vcpctl watch on the emulated machine: one connector whose monitor takes
// display modes up to 10, and the test's profile table in a file.
class WatchOnEmulatedMonitor : public testing::Test {
   protected:
    explicit WatchOnEmulatedMonitor(std::string table) : table_(std::move(table)) {}
    void SetUp() override {
        bed.add_card();
        monitor = bed.add_connector(0, "DP-1").monitor;
        monitor->vcp[0xE0] = {0, 10};
        profiles = scratch.path() + "/profiles.json";
        std::ofstream(profiles) << table_;
    }
    void TearDown() override { EXPECT_TRUE(bed.violations().empty()) << bed.violations().front(); }

    // Waits until the monitor has acted on n Set VCP requests.
    bool sets(unsigned n) {
        return monitor->wait_for([n](const vcpb::emulator::Stats &s) { return s.sets >= n; }, kBound);
    }
    std::vector<std::pair<uint8_t, uint16_t>> set_log() { return monitor->snapshot().set_log; }

    vcpb::emulator::Testbed bed;
    vcpb::emulator::Monitor *monitor = nullptr;
    Scratch scratch;
    std::string profiles;

   private:
    std::string table_;
};

}  // namespace desktop_test
