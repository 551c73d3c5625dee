// vcpctl watch after a wake and after a replug whose monitor's DDC/CI stays
// dead for a while, on the emulated machine with a real X desktop and
// logind on a private system bus: how long after DDC/CI answers again the
// mode of the application in front is set, and how busy the bus was while
// it did not answer.
//
// The dead time varies from run to run (1.0 s, 1.437 s, ... 4.9 s), so that the
// monitor comes back at every phase of the watcher's pauses between tries.
//
// vcpbridge_wake_replug [--runs N] [--markdown]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mock_logind.h"
#include "bench_options.h"
#include "testbed.h"
#include "x_session.h"

extern char **environ;

namespace emu = vcpb::emulator;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

struct Sample {
    double late_ms;
    double exchanges_per_s;  // while dead
};

struct Summary {
    double median, max;
};

Summary summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}

bool until_sets(emu::Monitor &m, unsigned n) {
    return m.wait_for([n](const emu::Stats &s) { return s.sets >= n; }, std::chrono::seconds(15));
}

// Until the watcher has read the mode back after the last set, so that what
// comes next is not taken for that switch's doing.
void until_read_back(emu::Monitor &m) {
    unsigned replies = m.snapshot().replies;
    m.wait_for([replies](const emu::Stats &s) { return s.replies > replies; }, std::chrono::seconds(10));
}

}  // namespace

int main(int argc, char **argv) {
    emu::run_under_preload(argv);
    BenchOptions options{10};
    if (!parse_bench_options(argc, argv, &options)) return 2;
    const int runs = options.runs;
    const bool markdown = options.markdown;
    desktop_test::Scratch scratch;
    setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    unsetenv("VCPB_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");

    emu::Testbed bed;
    bed.add_card();
    emu::Display display = bed.add_connector(0, "DP-1");
    emu::Monitor &monitor = *display.monitor;
    monitor.vcp[0xE0] = {0, 10};
    desktop_test::MockLogind logind;
    desktop_test::XSession x;
    std::string why;
    if (!x.start(&why)) {
        std::fprintf(stderr, "no desktop: %s\n", why.c_str());
        return 1;
    }
    auto racer = x.launch("Racer.EXE");
    auto editor = x.launch("editor");
    std::string profiles = scratch.path() + "/profiles.json";
    std::ofstream(profiles) << R"({"default_mode": 1, "profiles": [{"executable": "Racer.EXE", "mode": 3}]})";

    pid_t watch = -1;
    std::vector<std::string> args{VCPCTL_BINARY, "watch", "--profiles", profiles};
    std::vector<char *> c_args;
    for (auto &a : args) c_args.push_back(a.data());
    c_args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&watch, c_args[0], &actions, nullptr, c_args.data(), environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once a switch has reached the monitor: the watcher may not be
    // installed yet when the first window comes to the front.
    for (int i = 0; i < 50 && monitor.snapshot().sets == 0; ++i) {
        x.activate(i % 2 ? racer.window : editor.window);
        monitor.wait_for([](const emu::Stats &s) { return s.sets > 0; }, std::chrono::milliseconds(200));
    }
    x.activate(racer.window);
    if (!monitor.wait_for([](const emu::Stats &s) { return !s.set_log.empty() && s.set_log.back().second == 3; },
                          std::chrono::seconds(10))) {
        std::fprintf(stderr, "vcpctl watch did not switch\n");
        return 1;
    }
    until_read_back(monitor);

    std::vector<Sample> wake, replug;
    bool ok = true;
    for (int run = 0; run < runs && ok; ++run) {
        auto dead = std::chrono::milliseconds(1000 + 437 * run);
        for (bool is_wake : {true, false}) {
            auto before = monitor.snapshot();
            monitor.with_lock([](emu::Monitor &m) { m.vcp[0xE0].current = 0; });
            if (is_wake) {
                logind.prepare_for_sleep(true);
                monitor.go_dead_for(dead);
                logind.prepare_for_sleep(false);
            } else {
                bed.unplug(display);
                monitor.go_dead_for(dead);
                bed.plug(display);
            }
            if (!until_sets(monitor, before.sets + 1)) {
                std::fprintf(stderr, "no mode after the %s\n", is_wake ? "wake" : "replug");
                ok = false;
                break;
            }
            auto after = monitor.snapshot();
            until_read_back(monitor);
            double late = Ms(monitor.last_set() - monitor.alive_again()).count();
            double rate = (after.while_dead - before.while_dead) / (Ms(dead).count() / 1000.0);
            // One transfer per exchange: nothing at 0x37 acknowledges.
            (is_wake ? wake : replug).push_back({late, rate});
        }
    }
    kill(watch, SIGTERM);
    waitpid(watch, nullptr, 0);
    if (!ok) return 1;

    auto row = [&](const char *what, const std::vector<Sample> &samples) {
        std::vector<double> late, rate;
        for (auto &s : samples) {
            late.push_back(s.late_ms);
            rate.push_back(s.exchanges_per_s);
        }
        Summary l = summarize(late), r = summarize(rate);
        if (markdown)
            std::printf("| %s | %zu | %.0f ms | %.0f ms | %.1f | %.1f |\n", what, samples.size(), l.median, l.max,
                        r.median, r.max);
        else
            std::printf("%-8s runs %zu  mode set after DDC/CI answers: median %.0f ms, max %.0f ms;  "
                        "exchanges a second while dead: median %.1f, max %.1f\n",
                        what, samples.size(), l.median, l.max, r.median, r.max);
    };
    if (markdown)
        std::printf("| after | runs | mode set, median | max | exchanges/s while dead, median | max |\n"
                    "|---|---|---|---|---|---|\n");
    row("wake", wake);
    row("replug", replug);
    return 0;
}
