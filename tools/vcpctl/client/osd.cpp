/*
 * Shows a level on the desktop by the first way that works. show_level asks the bus once which
 * names are owned and then tries GNOME Shell, KDE, swayosd and a plain notification in that order;
 * a way that fails falls through to the next. The notification way keeps its last id in a file,
 * because each run is a new process and has to replace the notification of the run before.
 */
#include "client/osd.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

extern char **environ;

namespace vcpctl::client {

namespace {

// An on-screen level is a courtesy: a desktop that is slow to show it must
// not hold the key press.
constexpr int kOsdAnswerMs = 500;

std::string icon_of(uint8_t code) {
    switch (code) {
        case 0x62: return "audio-volume-medium-symbolic";
        case 0x10:
        case 0x12: return "display-brightness-symbolic";
        default: return "video-display-symbolic";
    }
}

// "Brightness", "Input-select" as people read it.
std::string title(const std::string &feature) {
    // "input-select" becomes "Input select": each hyphen turns into a space, and only a first
    // letter from a to z is raised.
    std::string out = feature;
    std::replace(out.begin(), out.end(), '-', ' ');
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// ListNames gives the names owned now, not those the bus could start. A failed call gives an empty
// set, and show_level then tries nothing.
std::set<std::string> names_on(Bus &bus) {
    Reply r = bus.call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", {},
                        kOsdAnswerMs});
    std::set<std::string> names;
    if (r.ok && !r.values.empty() && r.values[0].is_array())
        for (auto &n : r.values[0])
            if (n.is_string()) names.insert(n.get<std::string>());
    return names;
}

// A shell that lacks this object or method answers with an error, which counts as not shown and
// lets the next way try. The level goes as a fraction, 40 percent as 0.4.
bool gnome_shell(Bus &bus, const Level &l) {
    Reply r = bus.call({"org.gnome.Shell", "/org/vcpbridge/Focus", "org.vcpbridge.Shell", "ShowOSD",
                        {Arg::s(l.connector), Arg::s(icon_of(l.code)), Arg::s(l.monitor), Arg::d(l.percent / 100.0)},
                        kOsdAnswerMs});
    return r.ok;
}

bool kde(Bus &bus, const Level &l) {
    // The member stays empty here and is filled by exactly one of the branches below.
    Call c{"org.kde.osdService", "/org/kde/osdService", "org.kde.osdService", "", {}, kOsdAnswerMs};
    if (l.code == 0x10) {
        c.member = "brightnessChanged";
        c.args = {Arg::i(static_cast<int32_t>(l.percent))};
    } else if (l.code == 0x62) {
        c.member = "volumeChanged";
        c.args = {Arg::i(static_cast<int32_t>(l.percent)), Arg::i(100)};
    } else {
        c.member = "showText";
        c.args = {Arg::s(icon_of(l.code)), Arg::s(title(l.feature) + " " + std::to_string(l.percent) + "%")};
    }
    return bus.call(c).ok;
}

// swayosd-client from PATH, not waited for: the key press is done.
bool swayosd(const Level &l) {
    char progress[16];
    snprintf(progress, sizeof progress, "%.2f", l.percent / 100.0);
    std::vector<std::string> args{"swayosd-client", "--custom-progress", progress, "--custom-icon", icon_of(l.code)};
    // posix_spawnp wants plain pointers, and these point into the strings of args, so args must
    // not change or go away before the spawn.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int r = posix_spawnp(&pid, "swayosd-client", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // True means only that the program was started; whether it showed anything is not known.
    return r == 0;
}

// $XDG_RUNTIME_DIR/vcpbridge/osd-notification, in a folder of this user's
// only; empty when there is no runtime folder.
std::string id_file() {
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return {};
    std::string folder = std::string(runtime) + "/vcpbridge";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st;
    // lstat does not follow links, so a link in the folder's place fails the directory test. Any
    // permission for group or others is refused as well: 0700 passes, 0755 does not.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077))
        return {};
    return folder + "/osd-notification";
}

// Returns 0 for anything unreadable or out of range, which Notify takes as a new notification
// rather than a replacement.
uint32_t last_id(const std::string &file) {
    if (file.empty()) return 0;
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    // The largest id, 4294967295, has 10 digits; with its line end it fits the 15 bytes read, and
    // the last byte stays zero for strtoul.
    char text[16] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    char *end = nullptr;
    unsigned long id = strtoul(text, &end, 10);
    return id <= UINT32_MAX && end != text ? static_cast<uint32_t>(id) : 0;
}

void keep_id(const std::string &file, uint32_t id) {
    if (file.empty()) return;
    // Replaced whole: another key press at the same moment writes its own.
    std::string temporary = file + "." + std::to_string(getpid());
    // Written beside the target, so that rename can replace it in one step; the process id keeps
    // two runs from sharing a temporary file.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text = std::to_string(id) + "\n";
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written || rename(temporary.c_str(), file.c_str()) != 0) unlink(temporary.c_str());
}

bool notification(Bus &bus, const Level &l) {
    std::string file = id_file();
    std::string summary = title(l.feature) + " " + std::to_string(l.percent) + "%";
    Reply r = bus.call({"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                        "org.freedesktop.Notifications", "Notify",
                        {Arg::s("vcpctl"), Arg::u(last_id(file)), Arg::s(icon_of(l.code)), Arg::s(summary),
                         Arg::s(l.monitor), Arg::strings({}),
                         Arg::dictionary({{"value", Arg::i(static_cast<int32_t>(l.percent))},
                                          {"transient", Arg::b(true)},
                                          {"x-canonical-private-synchronous", Arg::s("vcpctl-level")}}),
                         Arg::i(2000)},
                        kOsdAnswerMs});
    // Notify answers with a u, which is read as an unsigned number; any other answer counts as not
    // shown.
    if (!r.ok || r.values.empty() || !r.values[0].is_number_unsigned()) return false;
    // Stored after each success, since the server may give a new id when the old notification is
    // already gone.
    keep_id(file, r.values[0].get<uint32_t>());
    return true;
}

bool swayosd_server(const std::set<std::string> &names) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that also takes names with something after it.
    for (auto &n : names)
        if (n.rfind("org.erikreider.swayosd", 0) == 0) return true;
    return false;
}

}  // namespace

std::string show_level(Bus &bus, const Level &level) {
    auto names = names_on(bus);
    if (names.count("org.gnome.Shell") && gnome_shell(bus, level)) return "GNOME Shell";
    if (names.count("org.kde.osdService") && kde(bus, level)) return "KDE";
    if (swayosd_server(names) && swayosd(level)) return "swayosd";
    if (names.count("org.freedesktop.Notifications") && notification(bus, level)) return "notification";
    return {};
}

}  // namespace vcpctl::client
