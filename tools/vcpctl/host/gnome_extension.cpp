/*
 * Finds out how our extension stands with the running GNOME Shell, and installs or enables it on
 * request. Facts come from a probe of the session bus, from the extension folders on disk, and
 * from the gnome-shell and gsettings programs, which run() starts and reads through a pipe.
 * status() gathers them into one Status; describe() turns that into a sentence, and
 * offer_extension() acts on it. The Shell's major version steers both which installed copy counts
 * and which form of the files is compared or written. No state is kept between calls, so each one
 * asks afresh.
 */
#include "host/gnome_extension.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "files/atomic_file.h"
#include "readers/gsettings_list.h"
#include "platform/linux/door.h"

extern char **environ;

namespace vcpctl::gnome {

namespace fs = std::filesystem;
namespace os = vcpb::platform::linux_os::door;

namespace {

// Bounds the whole reading of a program's output, not each wait: the deadline is set once, so
// output that trickles in does not extend it.
constexpr auto kProgramBound = std::chrono::seconds(10);

struct Ran {
    int status = -1;  // -1: could not be run, or did not end within the bound
    std::string out;
};

// A helper program's output, its standard error left to ours.
Ran run(const std::vector<std::string> &argv) {
    Ran r;
    int out[2];
    // Close-on-exec keeps both pipe ends out of the helper, except for the copy that dup2 makes as
    // its standard output, which does not inherit the flag.
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input, a helper that tries to read gets end of file at once instead
    // of taking the terminal's input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char *> args;
    // posix_spawnp wants non-const pointers. They point into argv's strings, which outlive the
    // call, and the list must end with a null.
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    bool started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to go before reading: while it is open, read would never
    // report end of file, and each run would last until the deadline.
    close(out[1]);
    auto deadline = std::chrono::steady_clock::now() + kProgramBound;
    bool ended = false;
    while (started) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        // Time running out and a failed poll both leave ended false, so the helper is killed below
        // and its status stays -1.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;
            break;
        }
        // Past 1 MiB the output is still read but dropped, so that a talkative helper does not
        // block on a full pipe. The last piece kept may overshoot by up to 4095 bytes.
        if (r.out.size() < (1u << 20)) r.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (started) {
        // The kill comes before waitpid, which would otherwise wait for a helper that is still
        // running; waitpid then reaps it, so no zombie remains.
        if (!ended) kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // A helper ended by a signal keeps -1, like one that never started, so callers need only
        // compare with 0.
        if (ended && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    }
    return r;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The running Shell's major version, from "GNOME Shell 43.9".
std::optional<int> shell_major() {
    Ran r = run({"gnome-shell", "--version"});
    std::size_t digits = r.out.find_first_of("0123456789");
    if (r.status != 0 || digits == std::string::npos) return std::nullopt;
    // atoi stops at the dot: "GNOME Shell 43.9" gives 43.
    return std::atoi(r.out.c_str() + digits);
}

// An unknown version gets the legacy form; 44 does too, and 45 is the first to get the module.
Format format_for(std::optional<int> major) { return major && *major >= 45 ? Format::module : Format::legacy; }

// Empty without a data folder (neither XDG_DATA_HOME nor HOME absolute).
std::string user_folder() {
    std::string data = os::xdg::data_home();
    return data.empty() ? data : data + "/gnome-shell/extensions/" + os::kGnomeExtensionUuid;
}

// Whether the copy in folder is one this Shell takes: its metadata lists
// the Shell's major version (any, when it is not known).
bool taken_by_shell(const std::string &folder, std::optional<int> major) {
    std::ifstream in(folder + "/metadata.json");
    if (!in || !fs::is_regular_file(folder + "/extension.js")) return false;
    // At most 64 KiB of the metadata is read. A longer file is cut off there, and JSON cut short
    // does not parse, so that copy is not taken.
    std::string text(64 * 1024, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // Parsing without exceptions yields a discarded value for bad JSON, which is not an object and
    // so fails the next test.
    auto metadata = nlohmann::json::parse(text, nullptr, false);
    if (!metadata.is_object() || metadata.value("uuid", "") != os::kGnomeExtensionUuid) return false;
    if (!major) return true;
    auto versions = metadata.find("shell-version");
    if (versions == metadata.end() || !versions->is_array()) return false;
    // Versions are compared by their leading number, so "45" and "45.1" both match major 45.
    // Entries that are not strings are passed over.
    for (auto &v : *versions)
        if (v.is_string() && std::atoi(v.get<std::string>().c_str()) == *major) return true;
    return false;
}

// The copy the Shell takes: the user's first, then the system's folders.
std::string installed_copy(std::optional<int> major) {
    // A user's copy that does not list this Shell's version is skipped, and a system copy can
    // still be found below.
    if (!user_folder().empty() && taken_by_shell(user_folder(), major)) return user_folder();
    for (auto &dir : os::xdg::data_dirs()) {
        std::string folder = dir + "/gnome-shell/extensions/" + os::kGnomeExtensionUuid;
        if (taken_by_shell(folder, major)) return folder;
    }
    return "";
}

// Returns nothing and sets *problem when the list cannot be had; on success *problem is left
// untouched. An empty list is a success.
std::optional<std::vector<std::string>> enabled_extensions(std::string *problem) {
    Ran r = run({"gsettings", "get", "org.gnome.shell", "enabled-extensions"});
    if (r.status != 0) {
        *problem = "gsettings cannot read org.gnome.shell enabled-extensions (Debian: libglib2.0-bin)";
        return std::nullopt;
    }
    auto list = parse_string_list(trimmed(r.out));
    if (!list) *problem = "gsettings printed an enabled-extensions list that cannot be read: " + trimmed(r.out);
    return list;
}

bool contains(const std::vector<std::string> &list, const std::string &item) {
    for (auto &i : list)
        if (i == item) return true;
    return false;
}

// Whether every file of our form is in folder as this vcpctl has it.
bool same_as_ours(const std::string &folder, Format format) {
    for (const ExtensionFile &file : extension_files(format)) {
        std::ifstream in(fs::path(folder) / file.path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that could not be opened has its fail bit set without end of file, so a missing
        // file counts as a difference. Files in the folder beyond ours are not looked at.
        if (!in.good() && !in.eof()) return false;
        if (text.size() != file.size ||
            text.compare(0, text.size(), reinterpret_cast<const char *>(file.bytes), file.size) != 0)
            return false;
    }
    return true;
}

// Each file whole or not at all, through nothing planted in the folder.
void install_files(const std::string &folder, Format format) {
    // The result of creating folders is not examined: where a folder could not be made,
    // replace_file fails in turn and gives the reason. Files replaced before a failure stay
    // replaced.
    std::error_code ec;
    for (const ExtensionFile &file : extension_files(format)) {
        fs::path target = fs::path(folder) / file.path;
        fs::create_directories(target.parent_path(), ec);
        std::string why;
        if (!replace_file(target.string(),
                          std::string_view(reinterpret_cast<const char *>(file.bytes), file.size), &why))
            failed("the GNOME Shell extension cannot be installed in " + folder + ": " + why);
    }
}

}  // namespace

Status status() {
    Status s;
    os::GnomeShellProbe probe = os::probe_gnome_shell();
    // Without a Shell on the bus, the state keeps its default, no_shell, and no helper program is
    // started.
    if (!probe.shell_on_bus) {
        s.problem = probe.problem;
        return s;
    }
    std::optional<int> major = shell_major();
    s.installed_at = installed_copy(major);
    // Only the user's copy is compared with ours; one in a system folder is never called outdated,
    // so offer_extension() does not write there.
    s.outdated =
        !s.installed_at.empty() && s.installed_at == user_folder() && !same_as_ours(s.installed_at, format_for(major));
    Ran disabled = run({"gsettings", "get", "org.gnome.shell", "disable-user-extensions"});
    s.user_extensions_disabled = disabled.status == 0 && trimmed(disabled.out) == "true";
    // Running is settled before the installed copy is considered, so it is reported even when
    // installed_at is empty.
    if (probe.extension_running) {
        s.state = State::running;
        return s;
    }
    if (s.installed_at.empty()) {
        s.state = State::not_installed;
        return s;
    }
    // If the list cannot be read, the state falls to installed_not_enabled with the reason in
    // problem; offer_extension() then tries the list again and fails with that reason.
    auto enabled = enabled_extensions(&s.problem);
    s.state = enabled && contains(*enabled, os::kGnomeExtensionUuid) ? State::enabled_not_running
                                                                     : State::installed_not_enabled;
    return s;
}

std::optional<std::string> offer_extension() {
    Status s = status();
    if (s.state == State::no_shell) return std::nullopt;
    std::string uuid = os::kGnomeExtensionUuid;
    // This comes before the test for running, because a running extension may still have old files
    // on disk. In that case the list of enabled extensions is left alone.
    if (s.outdated) {
        install_files(s.installed_at, format_for(shell_major()));
        if (s.state == State::running)
            return "the GNOME Shell extension " + uuid + " in " + s.installed_at +
                   " is replaced by this vcpctl's; GNOME Shell starts the new one at the next login";
    }
    if (s.state == State::running) return std::nullopt;
    // Collects what was done for the final sentence, such as "installed in F and enabled". It
    // stays empty only when the extension was already enabled and its copy needed no replacing.
    std::string done = s.outdated ? "replaced by this vcpctl's in " + s.installed_at : "";
    if (s.state == State::not_installed) {
        std::string folder = user_folder();
        if (folder.empty())
            failed("the GNOME Shell extension cannot be installed: neither XDG_DATA_HOME nor HOME names a folder");
        install_files(folder, format_for(shell_major()));
        done = "installed in " + folder;
    }
    if (s.state != State::enabled_not_running) {
        std::string problem;
        // Read here because status() does not keep the list, and returns before asking for it when
        // nothing is installed.
        auto enabled = enabled_extensions(&problem);
        if (!enabled) failed("the GNOME Shell extension " + std::string(os::kGnomeExtensionUuid) +
                             " cannot be enabled: " + problem);
        // The list may already name the extension though no copy was installed; then nothing is
        // written, which avoids a duplicate entry.
        if (!contains(*enabled, os::kGnomeExtensionUuid)) {
            // gsettings set replaces the whole value, so ours is appended to the list just read
            // and the user's other extensions are written back with it.
            enabled->push_back(os::kGnomeExtensionUuid);
            if (run({"gsettings", "set", "org.gnome.shell", "enabled-extensions", format_string_list(*enabled)})
                    .status != 0)
                failed("gsettings could not enable the GNOME Shell extension " + std::string(os::kGnomeExtensionUuid));
        }
        done += std::string(done.empty() ? "" : " and ") + "enabled";
    }
    std::string line = "the GNOME Shell extension " + std::string(os::kGnomeExtensionUuid) + " is " +
                       (done.empty() ? "enabled" : done) +
                       "; GNOME Shell starts it at the next login, and from then on the display mode follows the "
                       "application in front";
    // The per-extension list does not override this switch, so the promise of a start at the next
    // login is qualified.
    if (s.user_extensions_disabled) line += " (once org.gnome.shell disable-user-extensions is false again)";
    return line;
}

std::string describe(const Status &s) {
    std::string uuid = os::kGnomeExtensionUuid;
    std::string text;
    switch (s.state) {
        // Returns at once, so the notes appended below, the problem among them, are not told when
        // there is no Shell.
        case State::no_shell: return "";
        case State::not_installed:
            text = "our extension " + uuid + " is not installed for this GNOME Shell; 'vcpctl watch' installs and "
                   "enables it for you, and it runs from the next login on";
            break;
        case State::installed_not_enabled:
            text = "our extension " + uuid + " is installed (" + s.installed_at + ") but not enabled; 'vcpctl watch' "
                   "enables it, and it runs from the next login on";
            break;
        case State::enabled_not_running:
            text = "our extension " + uuid + " is installed (" + s.installed_at + ") and enabled, but not running "
                   "yet: GNOME Shell starts it at the next login";
            break;
        case State::running: text = "our extension " + uuid + " is running in GNOME Shell"; break;
    }
    // These notes are independent of the state and of each other, so a running extension can also
    // be reported as outdated, and several can follow one sentence.
    if (s.outdated)
        text +=
            "; that copy was installed by an earlier vcpctl: 'vcpctl watch' replaces it with this one's, which "
            "runs from the next login on";
    if (s.user_extensions_disabled) text += "; org.gnome.shell disable-user-extensions is true, which keeps it off";
    if (!s.problem.empty()) text += " (" + s.problem + ")";
    return text;
}

}  // namespace vcpctl::gnome
