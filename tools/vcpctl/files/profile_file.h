// The profile table file of the watch command: executables and the display
// mode each gets, and optionally the default mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vcpctl {

struct Profile {
    std::string executable;
    uint32_t mode;  // 99: the default display mode
};

struct ProfileFile {
    std::vector<Profile> profiles;
    std::optional<uint32_t> default_mode;
};

constexpr uint32_t kDefaultModeMarker = 99;

ProfileFile load_profiles(const std::string &file);
// Refuses what the library's table could not hold: more than 255 entries,
// names longer than 259 UTF-16 units or holding a NUL; and paths, which the
// watcher, matching file names, would never match.
ProfileFile parse_profiles(const nlohmann::json &description, const std::string &file);

// The mode the library's table gives the application (the last entry of
// that name counts, as in the library), else the default one: the one rule
// of watch, the service and the tray.
uint32_t profile_mode(const ProfileFile &profiles, uint32_t default_mode, const std::string &application);

}  // namespace vcpctl
