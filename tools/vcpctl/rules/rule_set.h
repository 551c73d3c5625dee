// The rules of a rule file once read and checked whole (rule_file.h): what
// the engine (engine.h) works from. Nothing here refers back to the file's
// text but the line each part came from, for messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vcpctl::rules {

using Millis = std::chrono::milliseconds;

// One code that a rule sets. A level is a percentage of the monitor's range
// for the code (its calibration, else 0 to the maximum it reports), so that
// monitors of different ranges look alike; a raw value goes as it is.
struct Setting {
    uint8_t code = 0;
    bool level = false;  // value is 0..100 of the range; else the raw value
    uint16_t value = 0;
    bool continuous = false;  // a continuous code: moved in steps over a transition
    std::string key;          // as written: "brightness", "vcp.0x62"
    int line = 0;
};

// The monitors a rule acts on: every one, or those the names give (a
// [monitors.NAME], a group, or a vcpctl selector).
struct Targets {
    bool all = true;
    std::vector<std::string> names;
    int line = 0;
};

// When a schedule step happens each day: a time of day on the local clock,
// or a sun event at the file's place, each moved by an offset.
struct StepTime {
    enum class Kind { clock, sunrise, sunset, noon, elevation_rising, elevation_setting };
    Kind kind = Kind::clock;
    int seconds_of_day = 0;      // clock
    double elevation = 0;        // elevation_*: the sun's elevation in degrees
    int64_t offset_seconds = 0;  // added to the event
    std::string text;            // as written
};

struct ScheduleStep {
    std::string name;
    StepTime at;
    Targets monitors;
    std::vector<Setting> settings;
    Millis transition{0};
    int line = 0;
};

struct AppRule {
    std::string name;
    // Globs (* ? [..]) over the executable's file name, the Wayland app_id
    // and the X11 class; one that matches any of them matches.
    std::vector<std::string> match;
    Targets monitors;
    std::vector<Setting> settings;
    Millis transition{0};
    int line = 0;
};

// A curve of room light to a level: points of (light, level), the light
// strictly rising and the level monotone, linear between points and flat
// beyond the ends.
struct Curve {
    Targets monitors;
    uint8_t code = 0x10;
    std::string key = "brightness";
    std::vector<std::pair<double, double>> points;
    int line = 0;
};

struct LightRules {
    bool present = false;
    std::vector<Curve> curves;
    Millis smoothing{std::chrono::seconds(60)};
    double dead_band = 5;  // levels: a smaller move is not written
    unsigned writes_per_hour = 12;
    bool over_time = false;      // light wins over the schedule on the same code
    std::string unit = "lux";    // the sensor's unit the curves are in: "lux" or "vendor"
    int line = 0;
};

// The external monitors follow the laptop's own panel.
struct PanelRule {
    bool present = false;
    Targets monitors;
    uint8_t code = 0x10;
    std::string key = "brightness";
    std::string device;  // the backlight device; empty: the one the kernel ranks first
    int line = 0;
};

// A calibration: the raw values a monitor takes for level 0 and level 100
// of one code.
struct Calibration {
    uint8_t code = 0;
    uint16_t min = 0;
    uint16_t max = 0;
    int line = 0;
};

struct MonitorEntry {
    std::string name;
    std::string select;  // a vcpctl -d selector
    std::vector<Calibration> calibration;
    int line = 0;
};

struct Group {
    std::string name;
    std::vector<std::string> members;  // names of [monitors.NAME]
    int line = 0;
};

struct Place {
    bool present = false;
    double latitude = 0;   // degrees north
    double longitude = 0;  // degrees east
};

struct Limits {
    unsigned writes_per_hour = 120;  // per monitor, every rule together
    unsigned transition_steps = 20;  // the most writes one transition makes
    Millis settle{500};              // a foreground change counts once it has held this long
};

// The least time between two writes of a transition: a monitor takes no
// command sooner than 50 ms after a Set VCP.
constexpr Millis kShortestStep{50};

struct RuleSet {
    std::string file;
    Place place;
    Limits limits;
    std::vector<MonitorEntry> monitors;
    std::vector<Group> groups;
    std::vector<ScheduleStep> schedule;
    std::vector<AppRule> apps;
    LightRules light;
    PanelRule panel;

    const MonitorEntry *monitor(const std::string &name) const {
        for (auto &m : monitors)
            if (m.name == name) return &m;
        return nullptr;
    }
    const Group *group(const std::string &name) const {
        for (auto &g : groups)
            if (g.name == name) return &g;
        return nullptr;
    }
    bool empty() const { return schedule.empty() && apps.empty() && light.curves.empty() && !panel.present; }
};

}  // namespace vcpctl::rules
