// Which executable an application's id stands for, where a desktop names
// windows by application id rather than by process: the program its
// desktop entry runs (Exec=), found as the XDG base directories say.
#pragma once

#include <string>

namespace vcpb::platform::linux_os {

// The program of Exec= in <app_id>.desktop (tried as given, then in lower
// case) under $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS'
// applications folders, as the entry writes it (a path or a bare name);
// the app_id itself when no entry is found or it runs nothing. Only
// regular files up to 64 KiB are read.
std::string executable_for_app_id(const std::string &app_id);

// The program of a desktop entry's text: the first word of Exec= in the
// [Desktop Entry] group, unquoted, past an "env VAR=value" prefix; empty
// when there is none.
std::string exec_program(const std::string &entry);

}  // namespace vcpb::platform::linux_os
