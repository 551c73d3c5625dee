#include "files/profile_file.h"

#include "files/json_reader.h"
#include "base/text.h"

namespace vcpctl {

namespace {

constexpr std::size_t kTableCapacity = 255;  // the library counts at most 255 entries
constexpr std::size_t kLongestExecutable = 259;

}  // namespace

ProfileFile parse_profiles(const nlohmann::json &description, const std::string &file) {
    JsonNode top(description, file, "");
    top.only_keys({"default_mode", "profiles"});
    ProfileFile out;
    if (top.has("default_mode")) out.default_mode = top["default_mode"].u32();
    auto list = top["profiles"];
    if (list.size() > kTableCapacity)
        list.fail("holds " + std::to_string(list.size()) + " profiles; the table takes at most 255");
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto entry = list.at(i);
        entry.only_keys({"executable", "mode"});
        Profile p;
        auto executable = entry["executable"];
        p.executable = executable.string();
        // The library takes the name up to its terminator.
        if (p.executable.find('\0') != std::string::npos) executable.fail("holds a NUL character");
        if (to_wide(p.executable).size() > kLongestExecutable) executable.fail("longer than 259 characters");
        // The watcher compares the foreground process's file name alone, so a
        // path would never match.
        auto separator = p.executable.find_last_of("\\/:");
        if (separator != std::string::npos)
            executable.fail("'" + p.executable + "' is a path; the library matches the executable's file name only" +
                            (separator + 1 < p.executable.size()
                                 ? ": write '" + p.executable.substr(separator + 1) + "'"
                                 : std::string()));
        auto mode = entry["mode"];
        if (mode.is_string()) {
            if (mode.string() != "default") mode.fail("expected a display mode number or \"default\"");
            p.mode = kDefaultModeMarker;
        } else {
            p.mode = mode.u32();
        }
        out.profiles.push_back(std::move(p));
    }
    return out;
}

ProfileFile load_profiles(const std::string &file) {
    return parse_profiles(JsonNode::read(file), JsonNode::label(file));
}

uint32_t profile_mode(const ProfileFile &profiles, uint32_t default_mode, const std::string &application) {
    uint32_t mode = default_mode;
    for (auto &p : profiles.profiles)
        if (equal_ignoring_ascii_case(p.executable, application))
            mode = p.mode == kDefaultModeMarker ? default_mode : p.mode;
    return mode;
}

}  // namespace vcpctl
