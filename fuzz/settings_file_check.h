// What the dump and .vcp readers must give for any input: values load may
// go on to check against a monitor, or a usage error naming the file.
#pragma once

#include <set>
#include <string>

#include "check.h"
#include "base/failure.h"
#include "files/settings_file.h"

namespace vcpb::fuzz {

constexpr const char *kSettingsFile = "saved";

template <typename Read>
void check_settings_reader(const std::string &text, Read read) {
    vcpctl::SettingsFile file;
    try {
        file = read(text, kSettingsFile);
    } catch (const vcpctl::Error &e) {
        require(e.status() == vcpctl::Exit::usage, "refused with another status than a usage error: " + e.message());
        require(e.message().rfind(std::string(kSettingsFile) + ": ", 0) == 0, "a refusal that names no file: " + e.message());
        return;
    }
    std::set<uint8_t> codes;
    for (auto &v : file.values) {
        require(vcpctl::is_picture_code(v.code), "accepted a code outside the picture group: " + std::to_string(v.code));
        require(codes.insert(v.code).second, "accepted a code twice: " + std::to_string(v.code));
        require(!v.place.empty(), "a value without its place");
    }
    require(file.values.size() <= text.size(), "more values than bytes");
}

}  // namespace vcpb::fuzz
