// vcpctl serve: the session service. One process per login session on the
// session bus (org.vcpbridge.Displays1, and with --ddcutil-compatible the
// field's peer's name too) that owns the monitors of the session, keeps
// their buses open, serves every client through one write path and runs
// the rules (the profile table of vcpctl watch, when there is one). Started
// by D-Bus activation or by the systemd user unit; ends at SIGINT or
// SIGTERM, or when the session bus goes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands/report.h"
#include "files/profile_file.h"

namespace vcpctl {

struct ServeOptions {
    std::optional<ProfileFile> profiles;  // the profile table, when there is one
    std::optional<uint32_t> default_mode;
    std::string selector;  // -d: the monitor the profile table switches
    bool compatible = false;
    std::string values_file;  // the kept values (service/kept_values.h)
    // The rule file (rules/service_rules.h), when there is one; a refused
    // one that was not named on the command line is said and left out.
    std::optional<std::string> rules_file;
};

// The profile table serve reads when --profiles names none:
// $XDG_CONFIG_HOME/vcpbridge/profiles.json (else ~/.config/...), when it is
// there; as the systemd unit of vcpctl watch passes it.
std::string default_profiles_file();

// Reports go to emit as they happen: the start, the monitors that come and
// go, the rules' switches, the end. Returns the exit status.
int serve(const ServeOptions &options, const std::function<void(const Report &)> &emit);

}  // namespace vcpctl
