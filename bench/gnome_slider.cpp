// A brightness slider dragged in GNOME Shell, through to the writes that
// land on the monitor: a headless GNOME Shell 43 running our extension (the
// 43/44 form of the build) and, on the same private session bus, either
//  - the session service's stand-in of the tests
//    (tests/linux_desktop/gnome/displays_stand_in.py), whose writes take
//    --write-ms to land, one in flight per monitor and code and the latest
//    value waiting, as the service's own do; or
//  - `vcpctl serve` itself on the emulated machine of tests/linux/ (this
//    process under umockdev's preload), whose monitor acts on each Set VCP
//    with the waits of DDC/CI.
//
// Each drag is made with the Shell's own virtual pointer (the driver of the
// tests, gnome/shell_driver.js): a press at 10% of the slider, motions to
// 90% at a given rate, a release. Taken: the SetVcp calls the Shell sent,
// the writes that landed (from the stand-in's record, or the Set VCP
// requests the emulated monitor acted on), and the time from the release
// to the landing of the value the slider was left at (one clock,
// CLOCK_MONOTONIC, in every process). The service's coalescing goals, end
// to end: no more writes land than one per write time from the press to
// the last of them, the last one is where the hand stopped, and it lands
// within a write time or two of the release.
//
//   vcpbridge_gnome_slider_bench [drags per rate] [stand-in [WRITE_MS] | service]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bus_peer.h"
#include "common/edid.h"
#include "displays_stand_in.h"
#include "gnome_session.h"
#include "testbed.h"

extern char **environ;

namespace {

namespace emu = vcpb::emulator;
using desktop_test::DisplaysStandIn;
using desktop_test::GnomeSession;
using nlohmann::json;

constexpr const char *kEdidHash = "1a2b3c4d5e6f7081";

struct Rate {
    const char *name;
    int motions;
    int interval_ms;
};

// As a mouse reports a drag: about 30, 60 and 250 motions a second.
constexpr Rate kRates[] = {{"1 s at 30/s", 30, 33}, {"1 s at 60/s", 60, 16}, {"0.5 s at 250/s", 120, 4}};

// What landed of one drag.
struct Landed {
    std::vector<int> values;
    double last_at = 0;  // seconds, CLOCK_MONOTONIC
    int calls = -1;      // as the service counted them, where it does
};

// Where the Shell's writes go.
class Backend {
   public:
    virtual ~Backend() = default;
    virtual std::string path() const = 0;
    virtual void clear() = 0;
    virtual Landed landed() = 0;
    // The time a write takes, as far as it is known (for the bound).
    virtual double write_ms() const = 0;
};

class StandIn : public Backend {
   public:
    StandIn(const std::string &bus, int write_ms) : write_ms_(write_ms) {
        json monitor = {{"edid_hash", kEdidHash}, {"model", "Studio 27"},
                        {"maker", "ABC"},         {"connector", "Meta-0"},
                        {"features", {0x10}},     {"maximums", {{"16", 100}}},
                        {"values", {{"16", 10}}}, {"capabilities", {{0x10, "Brightness", json::array()}}}};
        service_ = std::make_unique<DisplaysStandIn>(bus, json::array({monitor}), write_ms);
    }
    std::string path() const override { return DisplaysStandIn::path_of(kEdidHash); }
    void clear() override { service_->clear(); }
    Landed landed() override {
        json record = service_->record();
        Landed l;
        l.calls = 0;
        for (auto &c : record["calls"]) l.calls += c["method"] == "SetVcp";
        for (auto &w : record["landed"]) {
            l.values.push_back(w["value"]);
            l.last_at = w["t"];
        }
        return l;
    }
    double write_ms() const override { return write_ms_; }

   private:
    int write_ms_;
    std::unique_ptr<DisplaysStandIn> service_;
};

// vcpctl serve on the emulated machine; its monitor counts what it acts on.
class RealService : public Backend {
   public:
    RealService(emu::Testbed &bed, const std::string &bus) {
        bed.add_card();
        emu::Testbed::ConnectorOptions options;
        options.edid = emu::make_edid("QVB", 2, 2, "Studio 27");
        monitor_ = bed.add_connector(0, "DP-1", options).monitor;
        monitor_->vcp[0x10] = {10, 100};
        monitor_->capabilities = "(prot(monitor)type(lcd)model(QVB27)cmds(01 02 03 F3)vcp(10)mccs_ver(2.2))";
        path_ =
            "/org/vcpbridge/Displays1/monitors/m" + vcpb::edid::fingerprint(options.edid.data(), options.edid.size());
        std::vector<char *> argv{const_cast<char *>(VCPCTL_BINARY), const_cast<char *>("serve"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // Under this process's preload, to reach the emulated monitor.
        if (posix_spawn(&served_, argv[0], &actions, nullptr, argv.data(), environ) != 0) served_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        sd_bus *peer = desktop_test::connect_peer(bus);
        auto deadline = std::chrono::steady_clock::now() + desktop_test::kBound;
        for (bool owned = false; !owned && std::chrono::steady_clock::now() < deadline; poll(nullptr, 0, 20)) {
            sd_bus_creds *creds = nullptr;
            owned = sd_bus_get_name_creds(peer, "org.vcpbridge.Displays1", 0, &creds) >= 0;
            sd_bus_creds_unref(creds);
        }
        sd_bus_flush_close_unref(peer);
    }
    ~RealService() override {
        if (served_ > 0) {
            kill(served_, SIGTERM);
            waitpid(served_, nullptr, 0);
        }
    }
    std::string path() const override { return path_; }
    void clear() override { from_ = monitor_->snapshot().set_log.size(); }
    Landed landed() override {
        Landed l;
        auto log = monitor_->snapshot().set_log;
        for (std::size_t i = from_; i < log.size(); ++i)
            if (log[i].first == 0x10) l.values.push_back(log[i].second);
        l.last_at = std::chrono::duration<double>(monitor_->last_set().time_since_epoch()).count();
        return l;
    }
    // The Set VCP and the wait after it, the shortest a monitor allows.
    double write_ms() const override { return 50; }

   private:
    emu::Monitor *monitor_ = nullptr;
    std::string path_;
    pid_t served_ = -1;
    std::size_t from_ = 0;
};

bool eventually(GnomeSession &gnome, const std::string &expression) {
    auto deadline = std::chrono::steady_clock::now() + desktop_test::kBound;
    while (gnome.eval(expression) != "true") {
        if (std::chrono::steady_clock::now() > deadline) return false;
        poll(nullptr, 0, 10);
    }
    return true;
}

template <class T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? T() : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    emu::run_under_preload(argv);
    int drags = argc > 1 ? std::atoi(argv[1]) : 10;
    std::string kind = argc > 2 ? argv[2] : "stand-in";
    int stand_in_ms = argc > 3 ? std::atoi(argv[3]) : 50;
    emu::Testbed bed;  // for the real service
    GnomeSession gnome;
    std::string why;
    if (!gnome.start(&why) || !gnome.login_with_our_extension(&why)) {
        std::fprintf(stderr, "no GNOME Shell: %s\n", why.c_str());
        return 1;
    }
    std::unique_ptr<Backend> backend;
    if (kind == "service")
        backend = std::make_unique<RealService>(bed, gnome.bus_address());
    else
        backend = std::make_unique<StandIn>(gnome.bus_address(), stand_in_ms);
    std::string path = backend->path();
    std::ifstream driver(VCPB_SHELL_DRIVER);
    std::stringstream text;
    text << driver.rdbuf();
    gnome.eval(text.str());
    if (!eventually(gnome, "!Main.layoutManager._startingUp && vcpbTest.sliders().length === 1")) {
        std::fprintf(stderr, "the slider did not come\n");
        return 1;
    }
    gnome.eval("vcpbTest.openMenu(); vcpbTest.countCalls()");
    poll(nullptr, 0, 800);

    std::printf("%s, %d drags per rate, 10%% to 90%% of a range of 100\n\n",
                kind == "service" ? "vcpctl serve on the emulated monitor"
                                  : ("the stand-in, writes of " + std::to_string(stand_in_ms) + " ms").c_str(),
                drags);
    std::printf(
        "| drag | motions | SetVcp calls, median (min–max) | writes landed, median (min–max) | at most one per "
        "%.0f ms, press to last write | release → last write landed, median / max | ends where the hand left "
        "it |\n",
        backend->write_ms());
    std::printf("|---|---:|---:|---:|---:|---:|---|\n");
    for (const Rate &rate : kRates) {
        std::vector<int> calls, landed;
        std::vector<double> release;
        bool all_end = true, all_within = true;
        for (int d = 0; d < drags; ++d) {
            // From the start again, and settled.
            gnome.eval("vcpbTest.setValue('" + path + "', 0.1)");
            poll(nullptr, 0, 300);
            backend->clear();
            gnome.eval("vcpbTest.calls = 0");
            gnome.eval("vcpbTest.drag('" + path + "', 0.1, 0.9, " + std::to_string(rate.motions) + ", " +
                       std::to_string(rate.interval_ms) + ")");
            if (!eventually(gnome, "vcpbTest.dragDone && !vcpbTest.sliders()[0].dragging")) return 1;
            int target = std::atoi(gnome.eval("vcpbTest.sliders()[0].target").c_str());
            double started = std::atof(gnome.eval("vcpbTest.dragStarted").c_str()) / 1e6;
            double ended = std::atof(gnome.eval("vcpbTest.dragEnded").c_str()) / 1e6;
            Landed l;
            auto deadline = std::chrono::steady_clock::now() + desktop_test::kBound;
            do {
                poll(nullptr, 0, 20);
                l = backend->landed();
            } while ((l.values.empty() || l.values.back() != target) && std::chrono::steady_clock::now() < deadline);
            bool ends = !l.values.empty() && l.values.back() == target;
            all_end = all_end && ends;
            calls.push_back(std::atoi(gnome.eval("vcpbTest.calls").c_str()));
            landed.push_back(static_cast<int>(l.values.size()));
            if (ends) release.push_back((l.last_at - ended) * 1e3);
            // The first may land at once; each further one a write time on.
            int allowed = static_cast<int>(std::floor((l.last_at - started) * 1000 / backend->write_ms())) + 1;
            all_within = all_within && static_cast<int>(l.values.size()) <= allowed;
        }
        std::printf("| %s | %d | %d (%d–%d) | %d (%d–%d) | %s | %.0f / %.0f ms | %s |\n", rate.name, rate.motions,
                    median(calls), *std::min_element(calls.begin(), calls.end()),
                    *std::max_element(calls.begin(), calls.end()), median(landed),
                    *std::min_element(landed.begin(), landed.end()), *std::max_element(landed.begin(), landed.end()),
                    all_within ? "every drag" : "NOT every drag", median(release),
                    release.empty() ? 0 : *std::max_element(release.begin(), release.end()),
                    all_end ? "every drag" : "NOT every drag");
    }
    return 0;
}
