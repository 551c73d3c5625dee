// A brightness slider dragged in GNOME Shell, through to the writes that
// land on the monitor: a headless GNOME Shell 43 running our extension (the
// 43/44 form of the build), the session service's stand-in of the tests
// (tests/linux_desktop/gnome/displays_stand_in.py) on a private session bus,
// whose writes take --write-ms to land, one in flight per monitor and code
// and the latest value waiting, as the service's own do.
//
// Each drag is made with the Shell's own virtual pointer (the driver of the
// tests, gnome/shell_driver.js): a press at 10% of the slider, motions to
// 90% at a given rate, a release. Taken from the stand-in's record (its
// clock is the Shell's, CLOCK_MONOTONIC): the SetVcp calls the Shell sent,
// the writes that landed, and the time from the release to the landing of
// the value the slider was left at. The service's coalescing goals, end to
// end: no more writes land than the write time allows over the drag, the
// last one is where the hand stopped, and it lands within one write time
// or two of the release.
//
//   vcpbridge_gnome_slider_bench [drags per rate] [write ms]
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "displays_stand_in.h"
#include "gnome_session.h"

namespace {

using desktop_test::DisplaysStandIn;
using desktop_test::GnomeSession;
using nlohmann::json;

const std::string kPath = DisplaysStandIn::path_of("1a2b3c4d5e6f7081");

json monitor() {
    return {{"edid_hash", "1a2b3c4d5e6f7081"}, {"model", "Studio 27"}, {"maker", "ABC"}, {"connector", "Meta-0"},
            {"features", {0x10}}, {"maximums", {{"16", 100}}}, {"values", {{"16", 10}}},
            {"capabilities", {{0x10, "Brightness", json::array()}}}};
}

struct Rate {
    const char *name;
    int motions;
    int interval_ms;
};

// As a mouse reports a drag: about 30, 60 and 250 motions a second.
constexpr Rate kRates[] = {{"slow, 1 s at 30/s", 30, 33}, {"1 s at 60/s", 60, 16}, {"fast, 0.5 s at 250/s", 120, 4}};

struct Drag {
    double seconds = 0;  // press to release
    int motions = 0, calls = 0, landed = 0;
    double release_to_last_landed_ms = 0;
    bool ends_where_left = false;
};

bool eventually(GnomeSession &gnome, const std::string &expression) {
    auto deadline = std::chrono::steady_clock::now() + desktop_test::kBound;
    while (gnome.eval(expression) != "true") {
        if (std::chrono::steady_clock::now() > deadline) return false;
        poll(nullptr, 0, 10);
    }
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    int drags = argc > 1 ? std::atoi(argv[1]) : 10;
    int write_ms = argc > 2 ? std::atoi(argv[2]) : 50;
    GnomeSession gnome;
    std::string why;
    if (!gnome.start(&why) || !gnome.login_with_our_extension(&why)) {
        std::fprintf(stderr, "no GNOME Shell: %s\n", why.c_str());
        return 1;
    }
    DisplaysStandIn service(gnome.bus_address(), json::array({monitor()}), write_ms);
    std::ifstream driver(VCPB_SHELL_DRIVER);
    std::stringstream text;
    text << driver.rdbuf();
    gnome.eval(text.str());
    if (!eventually(gnome, "!Main.layoutManager._startingUp && vcpbTest.sliders().length === 1")) {
        std::fprintf(stderr, "the slider did not come\n");
        return 1;
    }
    gnome.eval("vcpbTest.openMenu()");
    poll(nullptr, 0, 800);

    std::printf("write time %d ms, %d drags per rate, 10%% to 90%% of a range of 100\n\n", write_ms, drags);
    std::printf("| drag | motions | SetVcp calls, median (min-max) | writes landed, median (min-max) | most the "
                "write time allows | release to the last write landed, median / max | ends where the hand left it |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---|\n");
    for (const Rate &rate : kRates) {
        std::vector<Drag> runs;
        for (int d = 0; d < drags; ++d) {
            // From the start again, without a write.
            gnome.eval("vcpbTest.setValue('" + kPath + "', 0.1)");
            poll(nullptr, 0, 3 * write_ms + 100);
            service.clear();
            gnome.eval("vcpbTest.drag('" + kPath + "', 0.1, 0.9, " + std::to_string(rate.motions) + ", " +
                       std::to_string(rate.interval_ms) + ")");
            if (!eventually(gnome, "vcpbTest.dragDone && !vcpbTest.sliders()[0].dragging")) return 1;
            int target = std::atoi(gnome.eval("vcpbTest.sliders()[0].target").c_str());
            double started = std::atof(gnome.eval("vcpbTest.dragStarted").c_str()) / 1e6;
            double ended = std::atof(gnome.eval("vcpbTest.dragEnded").c_str()) / 1e6;
            json record;
            auto deadline = std::chrono::steady_clock::now() + desktop_test::kBound;
            do {
                poll(nullptr, 0, 20);
                record = service.record();
            } while ((record["landed"].empty() || record["landed"].back()["value"] != target) &&
                     std::chrono::steady_clock::now() < deadline);
            Drag run;
            run.seconds = ended - started;
            run.motions = rate.motions;
            for (auto &c : record["calls"]) run.calls += c["method"] == "SetVcp";
            run.landed = static_cast<int>(record["landed"].size());
            run.ends_where_left = !record["landed"].empty() && record["landed"].back()["value"] == target;
            if (run.ends_where_left)
                run.release_to_last_landed_ms = (record["landed"].back()["t"].get<double>() - ended) * 1e3;
            runs.push_back(run);
        }
        std::vector<double> calls, landed, release;
        double slowest = 0, longest = 0;
        bool all_end = true;
        int most_calls = 0, fewest_calls = 1 << 30, most_landed = 0, fewest_landed = 1 << 30;
        for (auto &r : runs) {
            calls.push_back(r.calls);
            landed.push_back(r.landed);
            release.push_back(r.release_to_last_landed_ms);
            slowest = std::max(slowest, r.release_to_last_landed_ms);
            longest = std::max(longest, r.seconds);
            all_end = all_end && r.ends_where_left;
            most_calls = std::max(most_calls, r.calls);
            fewest_calls = std::min(fewest_calls, r.calls);
            most_landed = std::max(most_landed, r.landed);
            fewest_landed = std::min(fewest_landed, r.landed);
        }
        // One write landing per write time from the press, and the last.
        int allowed = static_cast<int>(std::ceil(longest * 1000 / write_ms)) + 1;
        std::printf("| %s | %d | %.0f (%d-%d) | %.0f (%d-%d) | %d | %.0f / %.0f ms | %s |\n", rate.name, rate.motions,
                    median(calls), fewest_calls, most_calls, median(landed), fewest_landed, most_landed, allowed,
                    median(release), slowest, all_end ? "every drag" : "NOT every drag");
    }
    return 0;
}
