// Builds a simulated world from the tool's JSON world description, and the
// foreground changes that the watch command plays on it.
//
// Whatever the loader accepts, the platform can hold, so that the tool and
// the library see the world the file describes:
// - device names of 1 to 31 UTF-16 units (what the platform's records keep
//   of a name), descriptions and device IDs of at most 127;
// - no NUL in any name: the platform's strings end at one;
// - device names that differ also ignoring case and the "\\.\" prefix,
//   since -d matches them so;
// - one application per executable file name (ignoring case), since the
//   watcher tells applications apart by that name alone;
// - one value per VCP code, one fault per platform operation.
// Anything else is refused with the JSON path, and so is a world larger than
// the limits below, which bound the memory that loading a world and playing
// its script take. Loading costs time linear in the size of the description
// (hash look-ups, no scans).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "readers/monitor_identity.h"
#include "platform/simulated/world.h"

namespace vcpctl {

// The most physical monitors one display may have. A display monitor
// usually has one; a few more behind one output is already rare.
constexpr std::size_t kMostPhysicalMonitors = 16;
// The most entries that a world holds in all: displays, physical monitors
// (a display without "physical_monitors" has one), applications, and the
// steps and applications of its script and of the script played instead.
// Room for 32,768 displays with a physical monitor each, as many
// applications and a script of as many steps.
constexpr std::size_t kMostWorldEntries = 131072;

// An application of the simulated desktop, or one that a script adds when
// it is played.
struct ApplicationEntry {
    std::u16string image_path;
    std::string where;                     // for messages: "applications[2]"
    vcpb::platform::DWORD process_id = 0;  // 0: one that a script adds
    std::size_t added = 0;                 // then: which of the script's applications
};
// The applications by file name, folded to lower case.
using ApplicationIndex = std::unordered_map<std::string, ApplicationEntry>;

// A script, checked and resolved against the world, that has not changed
// the world yet.
struct ScriptPlan {
    struct Application {
        std::u16string image_path;
        std::optional<bool> openable;
        vcpb::platform::DWORD existing = 0;  // nonzero: an application already there, whose openable is set
    };
    enum class Window { none, host, existing, added };
    struct Step {
        vcpb::platform::DWORD event;
        Window window;
        vcpb::platform::DWORD process_id;  // Window::existing
        std::size_t added;                 // Window::added: the index in applications
        std::string application;           // the image's file name; empty with no window
    };
    std::vector<Application> applications;
    std::vector<Step> steps;
    std::size_t entries = 0;  // its steps and applications, as the world's limit counts them
};

// Who each physical monitor is, by display and physical index, where the
// world gives its EDID.
using WorldIdentities = std::map<std::pair<std::size_t, std::size_t>, MonitorIdentity>;

struct LoadedWorld {
    ApplicationIndex applications;     // the world's, the host's own process included
    std::optional<ScriptPlan> script;  // the world's own foreground script
    WorldIdentities identities;
    std::size_t entries = 0;  // as kMostWorldEntries counts them, its script's included
};

// Fills an empty world; file names the description in error messages.
LoadedWorld load_world(vcpb::sim::World &world, const nlohmann::json &description, const std::string &file);

// A script: an array of steps, or an object with "script" (an array) and
// optionally "applications" to add first. A step names an application by
// its image path or its file name; one not in the world yet is added with
// that path. path: where the script sits in its file ("" for a file of its
// own). entries_before: the world's entries so far, which the script's own
// count on top of.
ScriptPlan load_script(const ApplicationIndex &applications, const nlohmann::json &description,
                       const std::string &file, const std::string &path = "", std::size_t entries_before = 0);

// One desktop event to raise.
struct ScriptStep {
    vcpb::platform::DWORD event;
    vcpb::platform::HWND window;  // null: no foreground window
    std::string application;      // the image's file name; empty with no window
    bool host = false;            // the window is the host's own
};

// Adds the script's applications to the world (and to the index) and gives
// the steps to play.
std::vector<ScriptStep> add_script(vcpb::sim::World &world, ApplicationIndex &applications, const ScriptPlan &plan);

}  // namespace vcpctl
