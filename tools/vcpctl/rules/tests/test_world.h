// A clock and a host for the engine's tests: the time is what the test
// sets, and the monitors are values in memory whose writes are counted.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "rules/clock.h"
#include "rules/engine.h"
#include "rules/host.h"
#include "rules/rule_file.h"

namespace rules_test {

using namespace vcpctl::rules;

// A fixed offset from UTC, or the zone of TZ when zone is set.
class TestClock : public Clock {
   public:
    TimeMs now_ms = 0;
    int offset = 0;
    TimeMs now() const override { return now_ms; }
    int utc_offset(int64_t) const override { return offset; }
    void set(const std::string &local) {
        int64_t t = 0;
        if (!parse_local_time(*this, local, &t)) throw std::runtime_error("bad time " + local);
        now_ms = t * 1000;
    }
    std::string local() const { return format_local_time(*this, now_ms / 1000); }
};

struct Write {
    std::string monitor;
    uint8_t code;
    uint16_t value;
    std::string context;
    TimeMs at;
};

class TestHost : public Host {
   public:
    struct Screen {
        Monitor info;
        std::map<uint8_t, VcpReading> values;
        bool answers = true;
    };
    std::vector<Screen> screens;
    std::vector<Write> writes;  // what reached a monitor: only values that differed
    unsigned submitted = 0, reads = 0;
    const Clock *clock = nullptr;

    Screen &add(const std::string &id, const std::string &device, const std::string &maker = "ZZA",
                const std::string &model = "", const std::string &serial = "") {
        Screen s;
        s.info.id = id;
        s.info.display.device = device;
        vcpctl::host::PhysicalMonitorInfo pm;
        pm.description = model;
        vcpctl::MonitorIdentity identity;
        identity.pnp_id = maker;
        identity.product_name = model;
        identity.serial = serial;
        pm.identity = identity;
        s.info.display.physical_monitors = std::vector<vcpctl::host::PhysicalMonitorInfo>{pm};
        for (uint8_t code : {0x10, 0x12, 0x14, 0x60, 0x62, 0x87, 0xE0}) s.values[code] = {0, code == 0x14 || code == 0x60 || code == 0xE0 ? uint16_t(20) : uint16_t(100)};
        screens.push_back(s);
        return screens.back();
    }
    Screen *find(const std::string &id) {
        for (auto &s : screens)
            if (s.info.id == id) return &s;
        return nullptr;
    }
    std::vector<Monitor> monitors() override {
        std::vector<Monitor> out;
        for (auto &s : screens) out.push_back(s.info);
        return out;
    }
    void submit(const std::string &monitor, uint8_t code, uint16_t value, const std::string &context) override {
        ++submitted;
        auto *s = find(monitor);
        if (!s || !s->answers) return;
        // Read first, write only where it differs.
        if (s->values[code].current == value) return;
        s->values[code].current = value;
        writes.push_back({monitor, code, value, context, clock ? clock->now() : 0});
    }
    std::optional<VcpReading> read(const std::string &monitor, uint8_t code) override {
        ++reads;
        auto *s = find(monitor);
        if (!s || !s->answers || !s->values.count(code)) return std::nullopt;
        return s->values[code];
    }
    uint16_t value(const std::string &monitor, uint8_t code) { return find(monitor)->values[code].current; }
    std::vector<Write> take() {
        auto out = std::move(writes);
        writes.clear();
        return out;
    }
};

inline RuleSet rules_from(const std::string &text) {
    Reading r = parse_rules(text, "test.toml");
    if (!r.rules) throw std::runtime_error("rules refused: " + describe(r, "test.toml"));
    return *r.rules;
}

// Runs the engine's timers up to `until`, as a host's loop would: wakes
// only when the engine asks. Returns how many times it woke.
inline unsigned run_until(Engine &engine, TestClock &clock, TimeMs until) {
    unsigned woke = 0;
    while (true) {
        auto wake = engine.next_wake();
        if (!wake || *wake > until) break;
        if (*wake > clock.now_ms) clock.now_ms = *wake;
        engine.timer();
        if (++woke > 100000) throw std::runtime_error("the engine keeps waking");
    }
    clock.now_ms = std::max(clock.now_ms, until);
    return woke;
}

}  // namespace rules_test
