// Our GNOME Shell extension (data/gnome-shell/) as vcpctl sees it: where it
// is installed, whether the Shell is told to enable it and runs it, and,
// for `watch`, installing and enabling it for the user. The Shell finds
// extensions only when it starts, so one installed now runs from the next
// login on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vcpctl::gnome {

// The two forms the Shell takes: a script with init() (43, 44), an ES
// module (45 and later).
enum class Format { legacy, module };

// One file of a form: where it goes in the extension's folder, and its
// bytes (the settings schema's compiled form among them).
struct ExtensionFile {
    const char *path;
    const unsigned char *bytes;
    std::size_t size;
};
struct ExtensionFiles {
    const ExtensionFile *files;
    std::size_t count;
    const ExtensionFile *begin() const { return files; }
    const ExtensionFile *end() const { return files + count; }
};
ExtensionFiles extension_files(Format format);

enum class State {
    no_shell,                // no GNOME Shell on the session bus
    not_installed,           // no copy that this Shell takes
    installed_not_enabled,   // not in org.gnome.shell enabled-extensions
    enabled_not_running,     // starts at the next login
    running,
};

struct Status {
    State state = State::no_shell;
    std::string installed_at;  // the folder of the copy the Shell takes
    bool user_extensions_disabled = false;  // org.gnome.shell disable-user-extensions
    // The copy the Shell takes is the user's, and not this vcpctl's: an
    // earlier vcpctl installed it.
    bool outdated = false;
    std::string problem;  // what could not be asked (gsettings missing, ...)
};

Status status();

// For watch, where the Shell runs without the extension: installs it for
// the user unless a copy is there, enables it keeping the others, and
// returns the line to say; nothing when it runs already or there is no
// Shell. A copy in the user's folder that an earlier vcpctl installed is
// replaced by this one's, running or not. Throws an Error when it cannot
// be installed or enabled.
std::optional<std::string> offer_extension();

// The doctor's sentence for a status.
std::string describe(const Status &s);

}  // namespace vcpctl::gnome
