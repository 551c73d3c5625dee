// What a key press costs: vcpctl step and vcpctl set brightness +5 as whole
// processes through the session service, beside the same commands going
// to the monitor themselves (--direct), on the emulated monitor and a
// private session bus; and, where the real service (vcpctl serve) is in
// the build, from the press to the write on the monitor, and two presses
// in quick succession to the writes that reach it.
//
// The service is `vcpctl serve` when this vcpctl has it, else the tests'
// stand-in (tests/linux_desktop/standin_service.py), which answers at once
// and writes nothing: then the figures are the client's own cost, and the
// press-to-write rows are left out.
//
// vcpbridge_service_processes [--runs N] [--markdown]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_options.h"
#include "private_bus.h"
#include "process.h"
#include "process_bench.h"
#include "standin_service.h"
#include "testbed.h"
#include "vcpctl_child.h"

namespace emu = vcpb::emulator;
using Ms = std::chrono::duration<double, std::milli>;
using vcpb::bench::median;

int main(int argc, char **argv) {
    emu::run_under_preload(argv);
    BenchOptions options{15};
    if (!parse_bench_options(argc, argv, &options)) return 2;
    const std::string scratch = vcpb::bench::scratch_environment("vcpb-service-bench");
    if (scratch.empty()) return 1;

    emu::Testbed bed;
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->vcp[0x10] = {50, 100};
    d.monitor->capabilities = "(prot(monitor)type(lcd)model(EMU1)cmds(01 02 03)vcp(10 12)mccs_ver(2.1))";
    d.monitor->bus_hz = 100000;

    desktop_test::PrivateBus bus;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    // The real service where this vcpctl has one.
    bool real = emu::run({VCPCTL_BINARY, "--help"}).out.find("\n  serve ") != std::string::npos;
    std::unique_ptr<desktop_test::Watch> serve;
    std::unique_ptr<desktop_test::StandInService> stand_in;
    if (real) {
        serve = std::make_unique<desktop_test::Watch>(std::vector<std::string>{"serve"});
        // Ready once it answers for its monitor.
        for (int i = 0; i < 100 && emu::run({VCPCTL_BINARY, "get", "brightness"}).status != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else {
        desktop_test::Json config{{"monitors",
                                   {{{"id", "m00000000000000d1"},
                                     {"DeviceName", d.connector},
                                     {"values", {{"16", {50, 100}}}}}}}};
        stand_in = std::make_unique<desktop_test::StandInService>(config, scratch);
    }

    struct Row {
        const char *what;
        std::vector<std::string> args;
        std::vector<double> ms;
    };
    std::vector<Row> rows = {
        {"vcpctl step +5 (service)", {"step", "+5", "--no-osd"}, {}},
        {"vcpctl set brightness +5 (service)", {"set", "brightness", "+5"}, {}},
        {"vcpctl get brightness (service)", {"get", "brightness"}, {}},
        {"vcpctl --direct set brightness +5", {"--direct", "set", "brightness", "+5"}, {}},
        {"vcpctl --direct get brightness", {"--direct", "get", "brightness"}, {}},
        {"vcpctl --version (a process that does nothing)", {"--version"}, {}},
    };
    std::vector<double> press_to_write;
    int alternate = 0;
    for (int i = 0; i < options.runs; ++i) {
        for (auto &row : rows) {
            // The steps alternate up and down, so that none stops at an end.
            std::vector<std::string> args = row.args;
            for (auto &a : args)
                if (a == "+5" && alternate++ % 2) a = "-5";
            // A display may take the next command 50 ms after a Set VCP.
            std::this_thread::sleep_until(d.monitor->last_set() + std::chrono::milliseconds(60));
            unsigned sets = d.monitor->snapshot().sets;
            auto start = emu::Clock::now();
            args.insert(args.begin(), VCPCTL_BINARY);
            auto r = emu::run(args);
            if (r.status != 0) {
                std::fprintf(stderr, "%s failed (%d): %s%s\n", row.what, r.status, r.out.c_str(), r.err.c_str());
                return 1;
            }
            row.ms.push_back(Ms(r.elapsed).count());
            if (real && &row == &rows[0] &&
                d.monitor->wait_for([&](const emu::Stats &s) { return s.sets > sets; }, std::chrono::seconds(2)))
                press_to_write.push_back(Ms(d.monitor->last_set() - start).count());
        }
    }

    // Two presses 20 ms apart: the service adds them up.
    std::string coalescing;
    if (real) {
        std::this_thread::sleep_until(d.monitor->last_set() + std::chrono::milliseconds(200));
        unsigned sets = d.monitor->snapshot().sets;
        for (int press = 0; press < 5; ++press) {
            emu::run({VCPCTL_BINARY, "step", "+1", "--no-osd"});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        coalescing = "5 presses 20 ms apart: " + std::to_string(d.monitor->snapshot().sets - sets) +
                     " writes reached the monitor";
    }

    const char *service = real ? "vcpctl serve" : "the stand-in service (the client's own cost)";
    if (options.markdown) {
        std::printf("Through %s, medians of %d runs:\n\n| command | ms to exit |\n|---|---|\n", service, options.runs);
        for (auto &row : rows) std::printf("| %s | %.2f |\n", row.what, median(row.ms));
        if (!press_to_write.empty()) std::printf("| step: press to the write on the monitor | %.2f |\n", median(press_to_write));
        if (!coalescing.empty()) std::printf("\n%s\n", coalescing.c_str());
    } else {
        std::printf("through %s, medians of %d runs\n", service, options.runs);
        for (auto &row : rows) std::printf("  %-50s %7.2f ms\n", row.what, median(row.ms));
        if (!press_to_write.empty())
            std::printf("  %-50s %7.2f ms\n", "step: press to the write on the monitor", median(press_to_write));
        if (!coalescing.empty()) std::printf("  %s\n", coalescing.c_str());
    }
    auto violations = bed.violations();
    if (!violations.empty()) std::fprintf(stderr, "timing violations: %zu, the first: %s\n", violations.size(),
                                          violations.front().c_str());
    serve.reset();
    stand_in.reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return violations.empty() ? 0 : 1;
}
