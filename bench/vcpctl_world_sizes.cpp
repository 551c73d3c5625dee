// vcpctl on simulated worlds of growing size: loading a world, and the
// commands whose cost grows with it (displays, maker, selecting a display,
// playing a script of foreground changes). Each is to cost time linear in
// the size of the world; Google Benchmark fits the figures to O(N).
//
// A world of size N has N displays, each with a device ID (so that maker
// enumerates N adapters) and a physical monitor with a few VCP values and
// an EDID (a real monitor's, whose maker displays names from pnp.ids); N
// applications; and a script of N steps, half naming applications of the
// world by file name, half adding new ones by image path. The maker's ID is
// on the last display only, so maker reads every adapter.
//
// These run vcpctl's own code (the loader, the commands, the host layer) on
// the simulated platform, which logs every call as vcpctl does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "commands/displays.h"
#include "commands/maker.h"
#include "commands/selection.h"
#include "host/host.h"
#include "host/native.h"
#include "files/json_reader.h"
#include "commands/monitor_reports.h"
#include "platform/simulated/world.h"
#include "commands/watch.h"
#include "files/world_loader.h"

namespace {

// A DELL P2317H's base block (from the linuxhw/EDID collection, CC BY 4.0).
constexpr const char *kEdid =
    "00ffffffffffff0010acf440493737300e1b010380331d78eaebf5a656519c26"
    "105054a54b00714f8180a9c0d1c00101010101010101023a801871382d40582c"
    "4500fd1e1100001e000000ff005743315852373435303737490a000000fc0044"
    "454c4c205032333137480a20000000fd00384c1e5311000a20202020202001de";

std::string world_text(int n) {
    std::string displays, applications, steps;
    for (int i = 1; i <= n; ++i) {
        const std::string id = std::to_string(i);
        displays += (i > 1 ? "," : "") + std::string("{\"device\":\"\\\\\\\\.\\\\DISPLAY") + id +
                    "\",\"device_id\":\"MONITOR\\\\" + (i == n ? "OVX" : "ABC") + "2401\\\\{x}\\\\" + id +
                    "\",\"physical_monitors\":[{\"edid\":\"" + kEdid + "\",\"description\":\"Monitor " + id +
                    "\",\"brightness\":{\"current\":" + std::to_string(i % 101) +
                    "},\"vcp\":{\"0xE0\":{\"current\":0,\"maximum\":4},\"0x10\":{\"current\":50,\"maximum\":100}}}]}";
        applications += (i > 1 ? "," : "") + std::string("{\"image_path\":\"C:\\\\Apps\\\\app") + id + ".exe\"}";
        steps += (i > 1 ? "," : "") +
                 (i % 2 ? "\"app" + id + ".exe\"" : "\"D:\\\\New\\\\new" + id + ".exe\"");
    }
    return "{\"displays\":[" + displays + "],\"applications\":[" + applications + "],\"script\":[" + steps + "]}";
}

// The world of size n as a file, for the host layer to open as vcpctl does.
class WorldFile {
   public:
    explicit WorldFile(int n) {
        char name[] = "/tmp/vcpctl-world-XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        std::string text = world_text(n);
        bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) close(fd);
        if (!written) std::abort();
    }
    ~WorldFile() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }

   private:
    std::string path_;
};

// As --world FILE does: the simulated host layer, on that world.
void open_world(const WorldFile &file) {
    vcpctl::host::choose_host_layer(true);
    vcpctl::host::open(file.path());
}

int size_of(const benchmark::State &state) { return static_cast<int>(state.range(0)); }

// vcpctl runs one command per process; here one world serves every
// iteration, so the call log it keeps is emptied between them.
void forget_calls(benchmark::State &state) {
    state.PauseTiming();
    vcpb::sim::World::active().clear_log();
    state.ResumeTiming();
}

void finish(benchmark::State &state) {
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Reading, parsing and loading the world, as every command does first.
void load(benchmark::State &state) {
    const int n = size_of(state);
    WorldFile file(n);
    for (auto _ : state) {
        vcpb::sim::World world;
        auto loaded = vcpctl::load_world(world, vcpctl::JsonNode::read(file.path()), file.path());
        if (world.displays().size() != static_cast<std::size_t>(n) || loaded.script->steps.size() != std::size_t(n))
            state.SkipWithError("the world was not loaded whole");
        benchmark::DoNotOptimize(loaded);
    }
    finish(state);
}

void displays(benchmark::State &state) {
    const int n = size_of(state);
    WorldFile file(n);
    open_world(file);
    for (auto _ : state) {
        auto r = vcpctl::list_displays();
        auto text = vcpctl::render(r, false);
        if (r.data["displays"].size() != static_cast<std::size_t>(n)) state.SkipWithError("displays missing");
        benchmark::DoNotOptimize(text);
    }
    finish(state);
}

void maker(benchmark::State &state) {
    WorldFile file(size_of(state));
    open_world(file);
    for (auto _ : state) {
        forget_calls(state);
        auto r = vcpctl::maker_display();
        if (!r.data["maker_display_attached"].get<bool>()) state.SkipWithError("the maker's display was missed");
    }
    finish(state);
}

// What get, set, vcp, query and caps share: selecting the last display.
void select_last(benchmark::State &state) {
    const int n = size_of(state);
    WorldFile file(n);
    open_world(file);
    const std::string last = "DISPLAY" + std::to_string(n);
    for (auto _ : state) {
        forget_calls(state);
        vcpctl::Selection s(vcpctl::Target{last, std::nullopt});
        if (s.device() != "\\\\.\\" + last) state.SkipWithError("another display was selected");
    }
    finish(state);
}

// caps on the last display: select it, read and parse its capabilities
// string, name every feature.
void caps_last(benchmark::State &state) {
    const int n = size_of(state);
    WorldFile file(n);
    open_world(file);
    const std::string last = "DISPLAY" + std::to_string(n);
    for (auto _ : state) {
        forget_calls(state);
        vcpctl::Selection s(vcpctl::Target{last, std::nullopt});
        auto r = vcpctl::describe_capabilities(s);
        auto text = vcpctl::render(r, false);
        if (!r.data["capabilities"]["vcp"].is_array()) state.SkipWithError("no features read");
        benchmark::DoNotOptimize(text);
    }
    finish(state);
}

// watch on the world's script: the script is chosen, its applications are
// added and its n steps played, each through the library's watcher.
void watch_script(benchmark::State &state) {
    const int n = size_of(state);
    WorldFile file(n);
    vcpctl::ProfileFile profiles;
    profiles.profiles = {{"app1.exe", 3}, {"new2.exe", 2}};
    for (auto _ : state) {
        state.PauseTiming();
        open_world(file);  // a fresh world: playing adds applications
        state.ResumeTiming();
        int events = 0;
        vcpctl::host::choose_script(std::nullopt);
        vcpctl::Selection s(vcpctl::Target{});
        vcpctl::watch(s, profiles, std::nullopt, [&](const vcpctl::Report &) { ++events; });
        if (events != n + 2) state.SkipWithError("steps were not played");
    }
    finish(state);
}

void sizes(benchmark::internal::Benchmark *b) {
    // Up to 16,384 displays: 32,768 with their EDIDs would pass the 16 MiB
    // that vcpctl reads.
    b->RangeMultiplier(2)->Range(1 << 10, 1 << 14)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(load)->Apply(sizes);
BENCHMARK(displays)->Apply(sizes);
BENCHMARK(maker)->Apply(sizes);
BENCHMARK(select_last)->Apply(sizes);
BENCHMARK(caps_last)->Apply(sizes);
BENCHMARK(watch_script)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
