// The watch command: fills the profile table, installs the foreground
// watcher and reports what it does until the message loop ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace vcpctl {

struct Profile {
    std::string executable;
    uint32_t mode;  // 99: the default display mode
};

struct ProfileFile {
    std::vector<Profile> profiles;
    std::optional<uint32_t> default_mode;
};

ProfileFile load_profiles(const std::string &file);
ProfileFile parse_profiles(const nlohmann::json &description, const std::string &file);

// Reports go to `emit` as they happen: the start, then one per desktop
// event. Runs on the selection in force; default_mode overrides the file's.
void watch(const Selection &s, const ProfileFile &profiles, std::optional<uint32_t> default_mode,
           const std::optional<host::Script> &script, const std::function<void(const Report &)> &emit);

}  // namespace vcpctl
