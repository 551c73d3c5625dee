// The rule engine through a simulated day, on a clock of its own: how often
// it wakes the process, and how many writes reach each monitor.
//
//   vcpbridge_rules_bench [--days N]
//
// A day in Munich at midsummer with a four-step schedule of the sun and the
// clock (two steps with transitions), two monitors that follow the light
// through a curve, and a light sensor that signals every second: daylight
// through the windows with clouds passing. A host's loop wakes for each
// signal and for each time the engine asks (next_wake); nothing else.
//
// Goals: the light's writes within its budget (12 an hour per monitor), all
// writes within [limits] writes_per_hour; wake-ups no more than the
// sensor's signals plus the schedule's events (its steps and their
// transitions' writes). Printed with "met" or "MISSED" and the figures; the
// exit status is 1 when a goal is missed.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>

#include "rules/engine.h"
#include "rules/rule_file.h"

namespace {

using namespace vcpctl::rules;

class BenchClock : public Clock {
   public:
    TimeMs at = 0;
    TimeMs now() const override { return at; }
    int utc_offset(int64_t) const override { return 7200; }
};

class CountingHost : public Host {
   public:
    const BenchClock *clock = nullptr;
    std::map<std::string, std::map<uint8_t, uint16_t>> values;
    std::map<std::string, std::deque<TimeMs>> recent;
    std::map<std::string, std::size_t> most_in_an_hour, most_light_in_an_hour;
    std::map<std::string, std::deque<TimeMs>> recent_light;
    std::size_t writes = 0, light_writes = 0, schedule_writes = 0;
    std::vector<Monitor> list;

    CountingHost() {
        for (const char *id : {"left", "right"}) {
            Monitor m;
            m.id = id;
            m.display.device = std::string("card0-") + id;
            m.display.physical_monitors = std::vector<vcpctl::host::PhysicalMonitorInfo>{{}};
            m.maximums[0x10] = 100;
            list.push_back(m);
        }
    }
    std::vector<Monitor> monitors() override { return list; }
    void submit(const std::string &monitor, uint8_t code, uint16_t value, const std::string &context) override {
        auto &v = values[monitor][code];
        if (v == value) return;  // read first
        v = value;
        ++writes;
        (context == "rule:light" ? light_writes : schedule_writes)++;
        auto &log = recent[monitor];
        log.push_back(clock->at);
        while (log.front() <= clock->at - 3'600'000) log.pop_front();
        most_in_an_hour[monitor] = std::max(most_in_an_hour[monitor], log.size());
        if (context != "rule:light") return;
        auto &light = recent_light[monitor];
        light.push_back(clock->at);
        while (light.front() <= clock->at - 3'600'000) light.pop_front();
        most_light_in_an_hour[monitor] = std::max(most_light_in_an_hour[monitor], light.size());
    }
    std::optional<VcpReading> read(const std::string &monitor, uint8_t code) override {
        return VcpReading{values[monitor][code], 100};
    }
};

const char *kRules = R"(
[place]
latitude = 48.14
longitude = 11.58

[[schedule]]
name = "morning"
at = "sunrise"
contrast = 70
transition = "20m"

[[schedule]]
name = "noon"
at = "12:00"
contrast = 60

[[schedule]]
name = "evening"
at = "sunset - 30m"
contrast = 40
transition = "30m"

[[schedule]]
name = "night"
at = "22:30"
contrast = 30

[light]
smoothing = "60s"
dead_band = 5
writes_per_hour = 12
[[light.curve]]
points = [[0, 10], [50, 30], [300, 60], [1000, 100]]
)";

// Indoor light from daylight: dark at night, up to about 800 lux at noon,
// with clouds that dim it by up to two thirds for minutes at a time, and
// the sensor's own noise.
struct Sky {
    std::mt19937 random{20270621};
    double cloud = 1.0, cloud_target = 1.0;
    double lux(int64_t seconds_of_day) {
        if (random() % 240 == 0) cloud_target = 0.33 + 0.67 * (random() % 1000) / 1000.0;
        cloud += (cloud_target - cloud) * 0.02;
        double hour = seconds_of_day / 3600.0;
        double daylight = std::max(0.0, std::sin((hour - 5.2) / 16.1 * 3.14159265));
        double noise = 1.0 + ((random() % 1000) / 1000.0 - 0.5) * 0.06;
        return std::max(0.0, 800.0 * daylight * cloud * noise + 2.0);
    }
};

struct Figures {
    std::size_t signals = 0, timer_wakeups = 0, steps = 0, schedule_writes = 0, light_writes = 0, most_in_an_hour = 0,
                most_light_in_an_hour = 0;
    double cpu_ms = 0;
};

Figures run(int days, int signal_every_s) {
    BenchClock clock;
    int64_t start = 0;
    parse_local_time(clock, "2027-06-21 00:00", &start);
    clock.at = start * 1000;
    CountingHost host;
    host.clock = &clock;
    Engine engine(clock, host);
    Reading r = parse_rules(kRules, "bench.toml");
    if (!r.rules) {
        std::fprintf(stderr, "%s\n", describe(r, "bench.toml").c_str());
        std::exit(2);
    }
    engine.load(*r.rules);
    engine.start();
    Sky sky;
    Figures f;
    auto began = std::chrono::steady_clock::now();
    TimeMs end = clock.at + int64_t(days) * 86'400'000;
    double last_sent = -1;
    for (TimeMs t = clock.at + 1000; t <= end; t += 1000) {
        // The engine's own wake-ups before the next second.
        while (auto wake = engine.next_wake()) {
            if (*wake >= t) break;
            clock.at = std::max(clock.at, *wake);
            engine.timer();
            ++f.timer_wakeups;
        }
        clock.at = t;
        double lux = sky.lux((t / 1000 + 7200) % 86400);
        // A sensor that signals on change only, as iio-sensor-proxy does,
        // sends when its reading moved by a lux or more.
        if ((t / 1000) % signal_every_s == 0 && std::fabs(lux - last_sent) >= 1.0) {
            engine.light(lux, "lux");
            last_sent = lux;
            ++f.signals;
        }
    }
    f.cpu_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    f.steps = std::size_t(4) * days;
    f.schedule_writes = host.schedule_writes / 2;  // per monitor
    f.light_writes = host.light_writes / 2;
    for (auto &[m, most] : host.most_in_an_hour) f.most_in_an_hour = std::max(f.most_in_an_hour, most);
    for (auto &[m, most] : host.most_light_in_an_hour) f.most_light_in_an_hour = std::max(f.most_light_in_an_hour, most);
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    int days = 1;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--days") == 0) days = std::max(1, std::atoi(argv[i + 1]));
    bool all_met = true;
    auto goal = [&](bool met, const char *what) {
        all_met &= met;
        std::printf("  %-6s %s\n", met ? "met" : "MISSED", what);
    };
    for (int every : {1, 10}) {
        Figures f = run(days, every);
        double hours = 24.0 * days;
        std::printf("light sensor every %d s, %d day(s):\n", every, days);
        std::printf("  signals %zu (%.0f an hour), wake-ups of its own %zu (%.1f an hour)\n", f.signals, f.signals / hours,
                    f.timer_wakeups, f.timer_wakeups / hours);
        std::printf("  schedule: %zu steps, %zu writes per monitor; light: %zu writes per monitor (%.1f an hour, at most "
                    "%zu in any hour); all writes: at most %zu in any hour\n",
                    f.steps, f.schedule_writes, f.light_writes, f.light_writes / hours, f.most_light_in_an_hour,
                    f.most_in_an_hour);
        std::printf("  engine time %.0f ms for the day(s), %.2f us per signal\n", f.cpu_ms,
                    1000.0 * f.cpu_ms / std::max<std::size_t>(1, f.signals));
        goal(f.most_light_in_an_hour <= 12, "light writes within 12 in any hour per monitor");
        goal(f.most_in_an_hour <= 120, "all writes within writes_per_hour (120) in any hour");
        goal(f.signals + f.timer_wakeups <= f.signals + f.steps + f.schedule_writes,
             "wake-ups no more than the signals plus the schedule's events");
    }
    return all_met ? 0 : 1;
}
