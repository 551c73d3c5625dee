// Builds a simulated world from the tool's JSON world description, and the
// foreground changes that the watch command plays on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/simulated/world.h"

namespace vcpctl {

// Fills an empty world; file names the description in error messages.
// Returns the world's own foreground script, when it has one.
std::optional<nlohmann::json> load_world(vcpb::sim::World &world, const nlohmann::json &description,
                                         const std::string &file);

// One desktop event to raise.
struct ScriptStep {
    vcpb::platform::DWORD event;
    vcpb::platform::HWND window;  // null: no foreground window
    std::string application;      // the image's file name; empty with no window
    bool host = false;            // the window is the host's own
};

// A script: an array of steps, or an object with "script" and optionally
// "applications" to add first. A step names an application by its image
// path or file name; one not in the world yet is added with that path.
std::vector<ScriptStep> load_script(vcpb::sim::World &world, const nlohmann::json &description,
                                    const std::string &file, const std::string &path = "");

}  // namespace vcpctl
