// The watch command: fills the profile table, installs the foreground
// watcher and reports what it does until the message loop ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/report.h"
#include "commands/selection.h"
#include "files/profile_file.h"
#ifndef _WIN32
#include "rules/rule_set.h"
#endif

namespace vcpctl {

// Reports go to `emit` as they happen: the start, then one per desktop
// event. Runs on the selection in force, playing what host::choose_script
// chose; default_mode overrides the file's. Unless forced, a monitor whose
// capabilities string does not list VCP 0xE0 (the library's own check) is
// sent no display mode, which the start says; and a mode that write_check.h
// refuses for the monitor stops the command (a usage error) before the
// watcher is installed.
struct WatchedRules;
void watch(const Selection &s, const ProfileFile &profiles, std::optional<uint32_t> default_mode, bool force,
           const std::function<void(const Report &)> &emit, const WatchedRules *rules = nullptr);

#ifndef _WIN32
// The rule file's rules, run beside the profile table (rules/watch_rules.h).
struct WatchedRules {
    rules::RuleSet rules;
    std::string file;
};
#endif

}  // namespace vcpctl
