#include "files/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "common/utf.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vcpctl {

namespace {

// Tries at a fresh name before giving up: a name that exists already is
// only ever met by chance or by someone planting names.
constexpr int kNameTries = 64;
// Room left in a file name (at most 255 bytes) for the prefix and suffix.
constexpr std::size_t kNameKept = 200;

// Letters hard to guess: another user who cannot list the folder, or who
// can but comes too late, cannot have made a file of that name first.
std::string random_letters() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned> serial{0};
    uint64_t bits = 0;
    try {
        std::random_device device;
        bits = (uint64_t{device()} << 32) ^ device();
    } catch (...) {
        // No source of randomness: unique still, by the time and a serial.
    }
    bits ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15u;
    bits += serial++;
    std::string out;
    for (int i = 0; i < 10; ++i, bits /= 62) out += letters[bits % 62];
    return out;
}

// The folder and the name of a path, split at its last separator.
void split(const std::string &path, std::string &folder, std::string &name) {
#ifdef _WIN32
    std::size_t at = path.find_last_of("\\/");
#else
    std::size_t at = path.rfind('/');
#endif
    if (at == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = at == 0 ? path.substr(0, 1) : path.substr(0, at);
        name = path.substr(at + 1);
    }
}

std::string temporary_name(const std::string &name) { return "." + name.substr(0, kNameKept) + "." + random_letters(); }

bool refuse(std::string *why, const std::string &path, const std::string &reason) {
    *why = "cannot write " + path + ": " + reason;
    return false;
}

}  // namespace

#ifdef _WIN32

bool replace_file(const std::string &path, std::string_view bytes, std::string *why, const ReplaceOptions &options) {
    std::string folder, name;
    split(path, folder, name);
    if (name.empty()) return refuse(why, path, "a folder, not a file");
    std::wstring target = vcpb::utf::to_utf16<wchar_t>(path);
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int i = 0; i < kNameTries && file == INVALID_HANDLE_VALUE; ++i) {
        temporary = vcpb::utf::to_utf16<wchar_t>(folder + "\\" + temporary_name(name));
        // CREATE_NEW opens nothing that is there already, a link included.
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return refuse(why, path, "error " + std::to_string(GetLastError()) + " making a file in " + folder);
    }
    if (file == INVALID_HANDLE_VALUE) return refuse(why, path, "no fresh name for a file in " + folder);
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        DWORD wrote = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        ok = WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) && wrote > 0;
        done += wrote;
    }
    if (ok && options.durable) ok = FlushFileBuffers(file) != 0;
    DWORD error = ok ? 0 : GetLastError();
    ok = CloseHandle(file) != 0 && ok;
    if (ok && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) {
        DeleteFileW(temporary.c_str());
        return refuse(why, path, "error " + std::to_string(error));
    }
    return true;
}

#else

bool replace_file(const std::string &path, std::string_view bytes, std::string *why, const ReplaceOptions &options) {
    std::string folder_path, name;
    split(path, folder_path, name);
    if (name.empty() || name == "." || name == "..") return refuse(why, path, "a folder, not a file");
    int folder = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return refuse(why, path, folder_path + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{folder};

    // An existing file of the user's keeps its permission bits, unless
    // what is written is the user's alone.
    mode_t mode = options.private_to_user ? 0600 : 0666;
    bool keep_mode = false;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return refuse(why, path, "a folder, not a file");
        keep_mode = !options.private_to_user && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    }
    std::string temporary;
    int fd = -1;
    for (int i = 0; i < kNameTries && fd < 0; ++i) {
        temporary = temporary_name(name);
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return refuse(why, path, "making a file in " + folder_path + ": " + std::strerror(errno));
    }
    if (fd < 0) return refuse(why, path, "no fresh name for a file in " + folder_path);
    bool ok = !keep_mode || ::fchmod(fd, st.st_mode & 07777) == 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    if (ok && options.durable) ok = ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return refuse(why, path, error ? std::strerror(error) : "the disk took less than was written");
    }
    if (options.durable) ::fsync(folder);
    return true;
}

#endif

}  // namespace vcpctl
