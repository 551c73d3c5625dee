// What the rule engine needs from the process that hosts it: the session
// service (vcpctl serve), vcpctl watch in the foreground, or rules simulate
// and the tests. The engine owns no monitor, bus, timer or connection: the
// host lists the monitors, carries the engine's writes out through its own
// write path, and tells the engine what happens (engine.h) on its own loop.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace vcpctl::rules {

// A monitor the rules may act on.
struct Monitor {
    // Stable while the monitor is connected, and the same for the same
    // monitor after a replug where the host can tell (the service's object
    // name: "m" and the EDID's fingerprint); what reports name it by.
    std::string id;
    // What vcpctl's selectors match: the display's device name and, as its
    // one physical monitor, who it is (host.h).
    host::DisplayInfo display;
    // The laptop's own panel: never among "all", never follows itself.
    bool internal = false;
    // The codes its capabilities string lists; absent when not known, and
    // then every code is tried.
    std::optional<std::vector<uint8_t>> features;
    // The maximum of each code, where already known.
    std::map<uint8_t, uint16_t> maximums;
};

struct VcpReading {
    uint16_t current = 0;
    uint16_t maximum = 0;
};

class Host {
   public:
    virtual ~Host() = default;

    // The monitors now; asked at start and after the host says they changed.
    virtual std::vector<Monitor> monitors() = 0;

    // A rule's value for one code: the host's write path takes it as the
    // latest wanted value of (monitor, code), reads the monitor first and
    // writes only where the value differs. context is "rule:<name>", so
    // that the host never keeps it as the person's own value. Returns at
    // once; the write lands when the host's path gets to it.
    virtual void submit(const std::string &monitor, uint8_t code, uint16_t value, const std::string &context) = 0;

    // The code's current value and maximum, the last known where the host
    // has them, else read; nothing when the monitor does not answer. Asked
    // only for what a rule needs: the maximum of a level's code, and the
    // value an application rule or a transition starts from.
    virtual std::optional<VcpReading> read(const std::string &monitor, uint8_t code) = 0;
};

}  // namespace vcpctl::rules
