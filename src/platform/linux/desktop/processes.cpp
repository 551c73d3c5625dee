#include "platform/linux/desktop/processes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <string_view>

namespace vcpb::platform::linux_os {

namespace {

struct ProcessHandle {
    int pin;  // -1 for a named application
    DWORD access;
    std::string image;  // a named application's
};

// Handles are tokens, never descriptor numbers: a handle that was closed or
// never given cannot reach a descriptor that someone else has opened since.
std::map<uintptr_t, ProcessHandle> &handles() {
    static std::map<uintptr_t, ProcessHandle> table;
    return table;
}
uintptr_t g_next_token = 0x50524f00;  // "PRO\0", then upwards

constexpr std::string_view kDeletedMark = " (deleted)";

}  // namespace

int pin_process(uint32_t process_id) {
    if (process_id == 0) return -1;
    std::string dir = "/proc/" + std::to_string(process_id);
    return open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

HANDLE adopt_process_handle(int pin, DWORD access) {
    if (pin < 0) return nullptr;
    uintptr_t token = ++g_next_token;
    handles()[token] = {pin, access, {}};
    return reinterpret_cast<HANDLE>(token);
}

HANDLE adopt_named_application(const std::string &image, DWORD access) {
    if (image.empty()) return nullptr;
    uintptr_t token = ++g_next_token;
    handles()[token] = {-1, access, image};
    return reinterpret_cast<HANDLE>(token);
}

bool handle_image_path(HANDLE handle, DWORD *access, std::string &path) {
    auto it = handles().find(reinterpret_cast<uintptr_t>(handle));
    if (it == handles().end()) return false;
    if (access) *access = it->second.access;
    if (it->second.pin < 0) {
        path = it->second.image;
        return true;
    }
    return image_path(it->second.pin, path);
}

int process_handle_pin(HANDLE handle, DWORD *access) {
    auto it = handles().find(reinterpret_cast<uintptr_t>(handle));
    if (it == handles().end()) return -1;
    if (access) *access = it->second.access;
    return it->second.pin;
}

bool close_process_handle(HANDLE handle) {
    auto it = handles().find(reinterpret_cast<uintptr_t>(handle));
    if (it == handles().end()) return false;
    if (it->second.pin >= 0) close(it->second.pin);
    handles().erase(it);
    return true;
}

std::size_t open_process_handles() { return handles().size(); }

bool image_path(int pin, std::string &path) {
    char buffer[PATH_MAX + 1];
    ssize_t n = readlinkat(pin, "exe", buffer, sizeof buffer);
    // A path that fills the buffer may have been cut short.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
    path.assign(buffer, static_cast<std::size_t>(n));
    std::string_view view(path);
    if (view.size() > kDeletedMark.size() && view.substr(view.size() - kDeletedMark.size()) == kDeletedMark) {
        // The mark is the kernel's only when the image has no name left; a
        // file may also be called that.
        struct stat image {};
        if (fstatat(pin, "exe", &image, 0) == 0 && image.st_nlink == 0) path.resize(path.size() - kDeletedMark.size());
    }
    return true;
}

const WCHAR *file_name_of(const WCHAR *path) {
    const WCHAR *name = path;
    for (const WCHAR *c = path; *c; ++c)
        if (*c == u'/' && c[1] != 0 && c[1] != u'/') name = c + 1;
    return name;
}

}  // namespace vcpb::platform::linux_os
