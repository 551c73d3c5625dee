// vcpctl beside ddcutil on the emulated monitor, as whole processes: the
// wall time of each command from its start to its exit, several runs each,
// side by side in one run, medians; and the floor, the standard's mandated
// waits plus the bytes on a 100 kHz bus. Capabilities twice: with each
// tool's cache emptied, and with what each remembered from the run before
// (then vcpctl must ask the monitor nothing). Beside them, vcpctl get -d all
// on two monitors on two buses, the bare exchange in C (bare_get.c: what the
// emulator costs any program that reads a value), and the cost of a
// process that does nothing.
//
// The emulated monitor answers as soon as the standard lets it and takes
// each transfer's time at 100 kHz (nine clocks a byte, its address byte
// included, and a start and a stop). Between two runs the bench waits until
// the display may take a command again (50 ms after a Set VCP), outside the
// timed part.
//
// vcpbridge_ddc_processes [--runs N] [--markdown] [--vcpctl PATH]
// (--vcpctl: time another build of vcpctl, e.g. the packaged /usr/bin/vcpctl)
// vcpbridge_ddc_processes --exec PROGRAM [ARGS...]: runs one command on the
// same emulated machine and prints what it printed, to look at a run with
// strace, ltrace or perf (e.g. --exec strace -f -tt vcpctl get brightness).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "bench_options.h"
#include "process_bench.h"
#include "testbed.h"

namespace emu = vcpb::emulator;
namespace fs = std::filesystem;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

constexpr unsigned kBusHz = 100000;
// The capabilities string of the emulated monitor: 140 bytes, as a common
// monitor's, in 5 fragments and the empty one.
const std::string kCapabilities =
    "(prot(monitor)type(lcd)model(QVB27)cmds(01 02 03 0C E3 F3)vcp(02 04 05 08 10 12 14(05 08 0B) 16 18 1A 60(0F 11 "
    "12) DF E0(00 01 02))mccs_ver(2.2))";

// One message on the bus: the address byte and the data, nine clocks each,
// with a start and a stop.
double message_ms(std::size_t bytes) { return ((bytes + 1) * 9 + 2) * 1000.0 / kBusHz; }

using vcpb::bench::median;

struct Row {
    const char *operation;
    std::string ours, peer;
    double floor_ms;
    std::vector<double> ours_ms, peer_ms;
};

}  // namespace

int main(int argc, char **argv) {
    emu::run_under_preload(argv);
    // Options of this bench only; the rest are the whole-process benches'.
    std::vector<char *> common{argv[0]};
    std::vector<std::string> exec;
    std::string vcpctl = VCPCTL_BINARY;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--vcpctl") && i + 1 < argc) {
            vcpctl = argv[++i];
        } else if (!std::strcmp(argv[i], "--exec") && i + 1 < argc) {
            exec.assign(argv + i + 1, argv + argc);
            break;
        } else {
            common.push_back(argv[i]);
        }
    }
    BenchOptions options{-1};
    if (!parse_bench_options(static_cast<int>(common.size()), common.data(), &options)) {
        std::fprintf(stderr, "       %s ... [--vcpctl PATH] | --exec PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const int runs = options.runs > 0 ? options.runs : exec.empty() ? 9 : 1;
    const bool markdown = options.markdown;
    const std::string scratch = vcpb::bench::scratch_environment("vcpb-ddc-bench");
    if (scratch.empty()) return 1;
    const std::string cache = scratch + "/cache";

    emu::Testbed bed;
    // After the testbed, which sets a cache folder of its own: both tools'
    // caches in one folder of this run.
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->vcp[0x10] = {50, 100};
    d.monitor->vcp[0xDF] = {0x0202, 0};
    d.monitor->capabilities = kCapabilities;
    d.monitor->bus_hz = kBusHz;
    std::string bus = std::to_string(d.bus);
    // A second monitor on a bus of its own, for get -d all.
    bed.add_card();
    auto second = bed.add_connector(1, "HDMI-A-1");
    second.monitor->vcp[0x10] = {60, 100};
    second.monitor->bus_hz = kBusHz;

    if (!exec.empty()) {
        emu::Run r;
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            std::this_thread::sleep_until(d.monitor->last_set() + std::chrono::milliseconds(60));
            r = emu::run(exec);
            times.push_back(Ms(r.elapsed).count());
        }
        std::fputs(r.out.c_str(), stdout);
        std::fputs(r.err.c_str(), stderr);
        std::fprintf(stderr, "exit %d, median %.2f ms of %d runs; %zu timing violations\n", r.status, median(times),
                     runs, bed.violations().size());
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        return r.status;
    }

    std::size_t fragments = (kCapabilities.size() + 31) / 32;
    double caps_floor = 0;
    for (std::size_t i = 0; i <= fragments; ++i) {
        std::size_t text = i < fragments ? std::min<std::size_t>(32, kCapabilities.size() - 32 * i) : 0;
        caps_floor += message_ms(6) + 50 + message_ms(6 + text);
    }
    std::vector<Row> rows = {
        {"get brightness", "vcpctl get brightness", "ddcutil getvcp 10 --bus " + bus, message_ms(5) + 40 + message_ms(11),
         {}, {}},
        {"set brightness", "vcpctl set brightness V", "ddcutil setvcp 10 V --bus " + bus + " --noverify",
         message_ms(7) + 50, {}, {}},
        {"capabilities", "vcpctl caps", "ddcutil capabilities --bus " + bus + " (cache emptied)", caps_floor, {}, {}},
        {"capabilities, remembered", "vcpctl caps", "ddcutil capabilities --bus " + bus + " (cache kept)", 0, {}, {}},
    };
    // Capabilities requests that reached the monitor during remembered runs.
    unsigned remembered_asked_ours = 0, remembered_asked_peer = 0;

    // Until the display may take the next command: at the end of a set, 50
    // ms after it, whether the process waited them or left them to the
    // next one.
    auto ready = [&](emu::Run r, std::chrono::steady_clock::time_point start) {
        auto set = d.monitor->last_set();
        auto done = start + r.elapsed;
        auto free_again = set + std::chrono::milliseconds(50);
        return Ms((set > start && free_again > done ? free_again : done) - start).count();
    };
    auto settle = [&] {
        std::this_thread::sleep_until(d.monitor->last_set() + std::chrono::milliseconds(60));
    };

    int value = 10;
    std::vector<double> set_exit_ours, set_exit_peer;
    // Beside the table: get -d all on both monitors, and what a process
    // costs under the emulator's preload before it does anything.
    std::vector<double> all_ms, version_ms, true_ms, bare_ms;
    auto timed = [&](const std::vector<std::string> &argv, std::vector<double> &into) {
        settle();
        auto r = emu::run(argv);
        if (r.status != 0) {
            std::fprintf(stderr, "%s failed (%d): %s%s\n", argv[0].c_str(), r.status, r.out.c_str(), r.err.c_str());
            return false;
        }
        into.push_back(Ms(r.elapsed).count());
        return true;
    };
    for (int i = 0; i < runs; ++i) {
        if (!timed({vcpctl, "get", "brightness", "-d", "all"}, all_ms) ||
            !timed({vcpctl, "--version"}, version_ms) || !timed({"/bin/true"}, true_ms) ||
            !timed({BARE_GET_BINARY, "/dev/i2c-" + bus}, bare_ms))
            return 1;
        for (std::size_t op = 0; op < rows.size(); ++op) {
            for (int who = 0; who < 2; ++who) {
                // Alternate which tool goes first, so that neither always
                // follows the other.
                bool ours = (who == 0) == (i % 2 == 0);
                std::vector<std::string> argv;
                if (op == 0) argv = ours ? std::vector<std::string>{vcpctl, "get", "brightness"}
                                         : std::vector<std::string>{DDCUTIL_BINARY, "getvcp", "10", "--bus", bus};
                if (op == 1) {
                    std::string v = std::to_string(value++ % 100);
                    argv = ours ? std::vector<std::string>{vcpctl, "set", "brightness", v}
                                : std::vector<std::string>{DDCUTIL_BINARY, "setvcp", "10", v, "--bus", bus, "--noverify"};
                }
                if (op == 2 || op == 3) {
                    // Each tool empties only its own cache, so that both
                    // are filled for the remembered runs that follow.
                    if (op == 2) fs::remove_all(cache + (ours ? "/vcpbridge" : "/ddcutil"));
                    argv = ours ? std::vector<std::string>{vcpctl, "caps"}
                                : std::vector<std::string>{DDCUTIL_BINARY, "capabilities", "--bus", bus};
                }
                settle();
                auto start = std::chrono::steady_clock::now();
                unsigned asked_before = d.monitor->snapshot().capabilities;
                auto r = emu::run(argv);
                if (op == 3)
                    (ours ? remembered_asked_ours : remembered_asked_peer) +=
                        d.monitor->snapshot().capabilities - asked_before;
                if (r.status != 0) {
                    std::fprintf(stderr, "%s failed (%d): %s%s\n", argv[0].c_str(), r.status, r.out.c_str(), r.err.c_str());
                    return 1;
                }
                double ms = op == 1 ? ready(r, start) : Ms(r.elapsed).count();
                (ours ? rows[op].ours_ms : rows[op].peer_ms).push_back(ms);
                if (op == 1) (ours ? set_exit_ours : set_exit_peer).push_back(Ms(r.elapsed).count());
            }
        }
    }
    auto violations = bed.violations();
    for (auto &v : violations) std::fprintf(stderr, "timing violation: %s\n", v.c_str());

    if (markdown) {
        std::printf("| operation | vcpctl | ddcutil | floor | vcpctl / ddcutil | vcpctl / floor |\n");
        std::printf("|---|---:|---:|---:|---:|---:|\n");
    }
    for (auto &row : rows) {
        double ours = median(row.ours_ms), peer = median(row.peer_ms);
        // Nothing on the bus when remembered: no floor to compare with.
        if (markdown) {
            if (row.floor_ms > 0)
                std::printf("| %s | %.1f ms | %.1f ms | %.1f ms | %.2f | %.2f |\n", row.operation, ours, peer,
                            row.floor_ms, ours / peer, ours / row.floor_ms);
            else
                std::printf("| %s | %.1f ms | %.1f ms | none | %.2f | |\n", row.operation, ours, peer, ours / peer);
        } else if (row.floor_ms > 0) {
            std::printf("%-26s vcpctl %7.1f ms   ddcutil %7.1f ms   floor %7.1f ms   vcpctl/ddcutil %.2f   "
                        "vcpctl/floor %.2f\n",
                        row.operation, ours, peer, row.floor_ms, ours / peer, ours / row.floor_ms);
        } else {
            std::printf("%-26s vcpctl %7.1f ms   ddcutil %7.1f ms   vcpctl/ddcutil %.2f\n", row.operation, ours, peer,
                        ours / peer);
        }
    }
    std::printf("%scapabilities requests on the bus in the remembered runs: vcpctl %u, ddcutil %u\n",
                markdown ? "\n" : "", remembered_asked_ours, remembered_asked_peer);
    std::printf("%sset brightness until the process exits: vcpctl %.1f ms, ddcutil %.1f ms\n", markdown ? "\n" : "",
                median(set_exit_ours), median(set_exit_peer));
    double one = median(rows[0].ours_ms), all = median(all_ms), get_floor = rows[0].floor_ms;
    struct Beside {
        const char *command;
        double ms;
        bool a_get;  // compared with the floor too
    } beside[] = {
        {"vcpctl get brightness", one, true},
        {"the bare exchange in C (bench/bare_get.c)", median(bare_ms), true},
        {"vcpctl get brightness -d all (2 monitors, 2 buses)", all, false},
        {"vcpctl --version (an empty process)", median(version_ms), false},
        {"/bin/true", median(true_ms), false},
    };
    if (markdown)
        std::printf("\n| command | median | / floor (%.1f ms) | / get of one monitor |\n|---|---:|---:|---:|\n",
                    get_floor);
    for (auto &b : beside) {
        char versus_floor[16] = "";
        if (b.a_get) std::snprintf(versus_floor, sizeof versus_floor, "%.2f", b.ms / get_floor);
        if (markdown)
            std::printf("| %s | %.1f ms | %s | %.2f |\n", b.command, b.ms, versus_floor, b.ms / one);
        else
            std::printf("%-52s %7.1f ms   %s%s\n", b.command, b.ms, b.a_get ? "/ floor " : "", versus_floor);
    }
    std::printf("%svcpctl get beyond the bare exchange: %.1f ms\n", markdown ? "\n" : "", one - median(bare_ms));
    std::printf("%s%d runs each, medians; %zu timing violations\n", markdown ? "\n" : "", runs, violations.size());
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    // A remembered run that asked the monitor is a fault, not a slow run.
    return violations.empty() && remembered_asked_ours == 0 ? 0 : 1;
}
