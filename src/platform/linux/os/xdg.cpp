#include "platform/linux/os/xdg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vcpb::platform::linux_os::xdg {

namespace {

std::string variable(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The variable when absolute, else the default under $HOME.
std::string base_folder(const char *name, const char *under_home) {
    std::string value = variable(name);
    if (!value.empty() && value[0] == '/') return without_trailing_slashes(value);
    std::string home = variable("HOME");
    if (home.empty() || home[0] != '/') return {};
    return without_trailing_slashes(home) + "/" + under_home;
}

std::vector<std::string> folder_list(const char *name, std::vector<std::string> defaults) {
    std::vector<std::string> out;
    std::string list = variable(name);
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(start, end - start);
        if (!entry.empty() && entry[0] == '/') out.push_back(without_trailing_slashes(entry));
        start = end + 1;
    }
    return out.empty() ? defaults : out;
}

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool trusted_owner(uid_t uid) { return uid == user() || uid == 0; }

}  // namespace

uid_t user() { return ::geteuid(); }

std::string private_folder_problem(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
    if (st.st_uid != user()) return path + " belongs to uid " + std::to_string(st.st_uid);
    if (st.st_mode & 077) return path + " is open to other users (mode " + mode_text(st.st_mode) + ")";
    return {};
}

std::string runtime_folder(std::string *problem) {
    std::string why;
    std::string value = variable("XDG_RUNTIME_DIR");
    if (value.empty()) {
        why = "XDG_RUNTIME_DIR is not set";
    } else if (value[0] != '/') {
        why = "XDG_RUNTIME_DIR=" + value + " is not an absolute path";
    } else {
        value = without_trailing_slashes(value);
        why = private_folder_problem(value);
        if (why.empty()) return value;
        why = "XDG_RUNTIME_DIR: " + why;
    }
    if (problem) *problem = why;
    return {};
}

std::string cache_home() { return base_folder("XDG_CACHE_HOME", ".cache"); }
std::string config_home() { return base_folder("XDG_CONFIG_HOME", ".config"); }
std::string data_home() { return base_folder("XDG_DATA_HOME", ".local/share"); }
std::string state_home() { return base_folder("XDG_STATE_HOME", ".local/state"); }

std::vector<std::string> data_dirs() { return folder_list("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"}); }
std::vector<std::string> config_dirs() { return folder_list("XDG_CONFIG_DIRS", {"/etc/xdg"}); }

std::string private_folder_in(const std::string &given_base, const std::string &name, bool create,
                              std::string *problem) {
    auto refuse = [&](const std::string &why) {
        if (problem) *problem = why;
        return std::string();
    };
    if (given_base.empty() || given_base[0] != '/') return refuse("no folder of the user's to keep it in");
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return refuse("'" + name + "' is no folder name");
    std::string base = without_trailing_slashes(given_base);
    struct stat st {};
    // mkdir never follows a link in the last place, so a planted one makes
    // it fail rather than make the folder where the link points.
    if (::lstat(base.c_str(), &st) != 0 && create && errno == ENOENT) ::mkdir(base.c_str(), 0700);
    if (::lstat(base.c_str(), &st) != 0) return refuse(base + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) {
        if (!trusted_owner(st.st_uid))
            return refuse(base + " is a symbolic link of uid " + std::to_string(st.st_uid) + "'s");
        if (::stat(base.c_str(), &st) != 0) return refuse(base + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) return refuse(base + " is not a folder");
    if (!trusted_owner(st.st_uid)) return refuse(base + " belongs to uid " + std::to_string(st.st_uid));
    std::string path = (base == "/" ? "" : base) + "/" + name;
    if (create) ::mkdir(path.c_str(), 0700);
    std::string why = private_folder_problem(path);
    if (!why.empty()) return refuse(why);
    return path;
}

}  // namespace vcpb::platform::linux_os::xdg
