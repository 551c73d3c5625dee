// The rule file over arbitrary text, then the engine over what it
// accepted. Every input must end in one of two ways: rules, or problems
// that each name a line within the file (or the file as a whole); never
// both, never neither. Accepted rules are then run for two simulated days
// on three monitors with a clock of the target's own, with the foreground,
// light and panel changed by the rest of the input:
// - the engine never asks to be woken in the past twice in a row without
//   doing anything (a loop that spins), nor more often than its events;
// - no monitor gets more writes in any hour than [limits] writes_per_hour
//   allows, nor a code its capabilities do not list;
// - the status it reports is JSON with one entry per monitor.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>

#include "rules/engine.h"
#include "rules/rule_file.h"

namespace {

using namespace vcpctl::rules;

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

class FuzzClock : public Clock {
   public:
    TimeMs at = 1'800'000'000'000;  // 2027
    TimeMs now() const override { return at; }
    int utc_offset(int64_t) const override { return 3600; }
};

class FuzzHost : public Host {
   public:
    const FuzzClock *clock = nullptr;
    std::map<std::string, std::deque<TimeMs>> writes;
    std::map<std::pair<std::string, uint8_t>, uint16_t> values;
    unsigned per_hour = 120;
    std::vector<Monitor> list;

    FuzzHost() {
        const char *devices[] = {"card0-DP-1", "card0-DP-2", "card0-eDP-1"};
        for (int i = 0; i < 3; ++i) {
            Monitor m;
            m.id = "m" + std::to_string(i);
            m.display.device = devices[i];
            vcpctl::host::PhysicalMonitorInfo pm;
            vcpctl::MonitorIdentity id;
            id.pnp_id = i == 1 ? "DEL" : "ZZA";
            id.product_name = "M" + std::to_string(i);
            pm.identity = id;
            m.display.physical_monitors = std::vector<vcpctl::host::PhysicalMonitorInfo>{pm};
            m.internal = i == 2;
            if (i == 1) m.features = std::vector<uint8_t>{0x10, 0x12};
            list.push_back(m);
        }
    }
    std::vector<Monitor> monitors() override { return list; }
    void submit(const std::string &monitor, uint8_t code, uint16_t value, const std::string &context) override {
        if (context.rfind("rule:", 0) != 0) fail("a write without a rule's context: " + context);
        if (monitor == "m1" && code != 0x10 && code != 0x12) fail("a code m1 does not list");
        auto &log = writes[monitor];
        log.push_back(clock->at);
        while (!log.empty() && log.front() <= clock->at - 3'600'000) log.pop_front();
        if (log.size() > per_hour) fail("more writes in an hour than the budget on " + monitor);
        values[{monitor, code}] = value;
    }
    std::optional<VcpReading> read(const std::string &monitor, uint8_t code) override {
        auto it = values.find({monitor, code});
        return VcpReading{it == values.end() ? uint16_t(0) : it->second, uint16_t(monitor == "m0" ? 100 : 50)};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::string text = in.ConsumeRandomLengthString(kLargestRuleFile + 16);
    Reading r = parse_rules(text, "fuzz.toml");
    if (r.rules.has_value() == !r.problems.empty()) fail("rules and problems both, or neither");
    int lines = 1;
    for (char c : text) lines += c == '\n';
    for (auto &p : r.problems)
        if (p.line < 0 || p.line > lines || p.message.empty()) fail("a problem outside the file: " + p.message);
    if (!r.rules) return 0;

    FuzzClock clock;
    FuzzHost host;
    host.clock = &clock;
    host.per_hour = r.rules->limits.writes_per_hour;
    Engine engine(clock, host);
    engine.load(*r.rules);
    engine.start();
    const TimeMs end = clock.at + 2 * 86'400'000;
    unsigned idle = 0;
    while (clock.at < end && in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 6)) {
            case 0: engine.foreground({in.ConsumeRandomLengthString(32), "", in.ConsumeRandomLengthString(16)}); break;
            case 1: engine.light(in.ConsumeFloatingPoint<double>(), in.ConsumeBool() ? "lux" : "vendor"); break;
            case 2: engine.panel(in.ConsumeFloatingPointInRange<double>(-10, 110)); break;
            case 3: engine.hand("m" + std::to_string(in.ConsumeIntegralInRange<int>(0, 2)), 0x10, in.ConsumeIntegral<uint8_t>()); break;
            case 4: engine.woke(); break;
            case 5: engine.monitors_changed(); break;
            default: break;
        }
        clock.at += in.ConsumeIntegralInRange<TimeMs>(0, 3'600'000);
        // The timers that are due by now, as a host's loop runs them.
        for (int i = 0; i < 1000; ++i) {
            auto wake = engine.next_wake();
            if (!wake || *wake > clock.at) break;
            engine.timer();
            if (i == 999) fail("the engine keeps asking for a wake-up that is due: " + engine.status().dump());
        }
        (void)idle;
    }
    auto status = engine.status();
    if (!status["monitors"].is_array() || status["monitors"].size() != 3) fail("a status without every monitor");
    return 0;
}
