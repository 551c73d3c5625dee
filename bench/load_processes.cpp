// Putting saved settings back, as whole processes on the emulated monitor:
// vcpctl load of its own dump and of ddcutil's .vcp file beside ddcutil
// loadvcp of the same file, when nothing has changed since the save and
// when two values have. For each: the median time from fork to exit and
// the Get and Set VCP requests the monitor acted on.
//
// vcpbridge_load_processes [--runs N] [--markdown]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_options.h"
#include "process.h"
#include "process_bench.h"
#include "testbed.h"

namespace emu = vcpb::emulator;
namespace fs = std::filesystem;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

// Seven colour and picture codes, as a common monitor lists them.
const std::string kCapabilities =
    "(prot(monitor)type(lcd)model(QVB27)cmds(01 02 03 0C E3 F3)vcp(02 04 10 12 14(05 08 0B) 16 18 1A 60(0F 11) DF "
    "E0(00 01 02))mccs_ver(2.2))";

struct Row {
    std::string what;
    std::vector<std::string> argv;
    bool changed;  // two values differ from the file before each run
    std::vector<double> ms;
    unsigned gets = 0, sets = 0;  // of the last run
};

}  // namespace

int main(int argc, char **argv) {
    emu::run_under_preload(argv);
    BenchOptions options{5};
    if (!parse_bench_options(argc, argv, &options)) return 2;
    const int runs = options.runs;
    const bool markdown = options.markdown;
    const std::string scratch = vcpb::bench::scratch_environment("vcpb-load-bench");
    if (scratch.empty()) return 1;

    emu::Testbed bed;
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    auto &m = *d.monitor;
    m.capabilities = kCapabilities;
    m.bus_hz = 100000;
    for (uint8_t code : {0x10, 0x12, 0x16, 0x18, 0x1A}) m.vcp[code] = {static_cast<uint16_t>(code + 20), 100};
    m.vcp[0x14] = {0x05, 0x0D};
    m.vcp[0xE0] = {1, 2};
    m.vcp[0xDF] = {0x0202, 0};
    const std::string bus = std::to_string(d.bus), dump = scratch + "/saved.json",
                      vcp = scratch + "/saved.vcp";
    auto settle = [&] { std::this_thread::sleep_until(m.last_set() + std::chrono::milliseconds(60)); };
    auto must = [](const emu::Run &r, const char *what) {
        if (r.status == 0) return true;
        std::fprintf(stderr, "%s failed (%d): %s%s\n", what, r.status, r.out.c_str(), r.err.c_str());
        return false;
    };
    if (!must(emu::run({VCPCTL_BINARY, "dump", dump}), "vcpctl dump")) return 1;
    settle();
    if (!must(emu::run({DDCUTIL_BINARY, "dumpvcp", vcp, "--bus", bus}), "ddcutil dumpvcp")) return 1;

    std::vector<Row> rows;
    for (bool changed : {false, true}) {
        rows.push_back({"vcpctl load (its dump)", {VCPCTL_BINARY, "load", dump}, changed, {}});
        rows.push_back({"vcpctl load (ddcutil's .vcp)", {VCPCTL_BINARY, "load", vcp}, changed, {}});
        rows.push_back({"ddcutil loadvcp", {DDCUTIL_BINARY, "loadvcp", vcp, "--bus", bus}, changed, {}});
    }
    for (int i = 0; i < runs; ++i) {
        for (auto &row : rows) {
            settle();
            m.with_lock([&](emu::Monitor &mon) {
                mon.vcp[0x10].current = row.changed ? 90 : 0x10 + 20;
                mon.vcp[0x16].current = row.changed ? 5 : 0x16 + 20;
            });
            auto before = m.snapshot();
            auto r = emu::run(row.argv);
            if (!must(r, row.what.c_str())) return 1;
            auto after = m.snapshot();
            row.ms.push_back(Ms(r.elapsed).count());
            row.gets = after.gets - before.gets;
            row.sets = after.sets - before.sets;
        }
    }
    auto violations = bed.violations();
    for (auto &v : violations) std::fprintf(stderr, "timing violation: %s\n", v.c_str());

    if (markdown) std::printf("| command | since the save | median | Get VCP | Set VCP |\n|---|---|---:|---:|---:|\n");
    for (auto &row : rows) {
        const char *since = row.changed ? "2 values changed" : "nothing changed";
        if (markdown)
            std::printf("| %s | %s | %.1f ms | %u | %u |\n", row.what.c_str(), since, vcpb::bench::median(row.ms),
                        row.gets, row.sets);
        else
            std::printf("%-30s %-17s %8.1f ms  gets %2u  sets %2u\n", row.what.c_str(), since,
                        vcpb::bench::median(row.ms), row.gets, row.sets);
    }
    fs::remove_all(scratch);
    return violations.empty() ? 0 : 1;
}
