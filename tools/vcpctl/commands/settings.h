// dump and load: a monitor's colour and picture settings saved to a file and
// put back. Each works on one selected monitor.
#pragma once

#include <optional>
#include <string>

#include "commands/report.h"
#include "commands/selection.h"
#include "files/settings_file.h"

namespace vcpctl {

// The identity of the selected monitor and the values of the picture codes
// that its capabilities string lists, as the dump JSON (settings_file.h).
Json dump_settings(const Selection &s);

// Writes a dump as people read it (indented), whole or not at all: through a
// file beside it that replaces it only once written.
void write_dump_file(const std::string &file, const Json &dump);

// Puts a file's values back: refuses a file of another monitor (unless
// force), then checks every value against the monitor before the first
// write (listed by its capabilities string, within its maximum or among the
// values it lists), and writes only the values that differ from what the
// monitor reports, modes and presets first.
Report load_settings(const Selection &s, const SettingsFile &file, const std::string &file_label, bool force);

}  // namespace vcpctl
