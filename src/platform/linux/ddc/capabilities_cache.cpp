/*
 * Keeps each monitor's string in a file that is reached by descriptor-relative calls on one opened
 * folder. remember() has encode() build the bytes, writes them under a temporary name, renames
 * that file into place and then prunes the folder. find() reads a bounded number of bytes and
 * leaves the verdict on their content to decode(), so encode() and decode() must agree on the
 * header's fields. The process-wide g_ask_anew stops find() alone; remember() still writes while
 * it is set. Failures come back as nothing or false, without an exception or a message of their
 * own.
 */
#include "platform/linux/ddc/capabilities_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/edid.h"
#include "platform/linux/os/xdg.h"

namespace vcpb::platform::linux_os::capabilities_cache {

namespace {

constexpr const char *kMagic = "vcpbridge-capabilities/1";
// The longest header encode() builds is 69 characters before its newline: 24 of magic, 16 of key,
// 5 and 4 of lengths, 16 of checksum and 4 spaces.
constexpr std::size_t kMaxHeader = 128;
constexpr std::size_t kMaxEntryBytes = kMaxHeader + kMaxEdid + kMaxText;
constexpr const char *kTemporaryPrefix = ".new-";
// A temporary file this old was left by a writer that died.
constexpr time_t kStaleTemporarySeconds = 600;

bool g_ask_anew = false;

// The EDID's hash is passed into the hash of the text, so the one result depends on both.
uint64_t checksum(const std::vector<uint8_t> &edid, const std::string &text) {
    uint64_t h = vcpb::edid::fnv1a(edid.data(), edid.size());
    return vcpb::edid::fnv1a(reinterpret_cast<const uint8_t *>(text.data()), text.size(), h);
}

// Padded to a fixed 16 digits, because decode() compares the checksum as text; the 17th byte is
// the terminator.
std::string hex64(uint64_t v) {
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
    return out;
}

// A decimal without sign or leading zero, at most limit.
std::optional<std::size_t> parse_size(const std::string &s, std::size_t limit) {
    // Six digits keep v at 999999 at most, so it cannot overflow before the limit is compared.
    // With a limit of 4096, "4096" passes while "4097", "04096" and "+1" do not.
    if (s.empty() || s.size() > 6 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::size_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::size_t>(c - '0');
    }
    return v <= limit ? std::optional<std::size_t>(v) : std::nullopt;
}

// Owned by the user and open to nobody else.
bool private_to_user(const struct stat &st) { return st.st_uid == xdg::user() && (st.st_mode & 077) == 0; }

// The folder itself, opened without following a link, when it is the
// user's own and private; -1 otherwise.
int open_folder(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // The checks look at the opened descriptor, not at the path again, so the folder judged is the
    // one used afterwards.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !private_to_user(st)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Owns the descriptor of the folder for one find() or remember(). fd stays -1 when there is no
// usable folder, which callers must test first; a copy would close the descriptor twice.
struct Folder {
    explicit Folder(bool create) : path(capabilities_cache::folder(create)) {
        if (!path.empty()) fd = open_folder(path);
    }
    ~Folder() {
        if (fd >= 0) ::close(fd);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    std::string path;
    int fd = -1;
};

// Lower-case digits only, as encoded names have them. Whatever else lies in the folder, "." and
// ".." included, is neither counted nor dropped as an entry.
bool is_entry_name(const char *name) {
    if (std::strlen(name) != 16) return false;
    return std::all_of(name, name + 16, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Drops the oldest entries beyond the bound, and temporary files that
// writers which died left behind.
void prune(const Folder &f) {
    // A second descriptor, since closedir() closes the one given to fdopendir(), while f.fd is
    // still needed for the deletions below and is closed by Folder.
    int fd = ::openat(f.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::pair<struct timespec, std::string>> entries;
    time_t now = ::time(nullptr);
    while (dirent *e = ::readdir(dir)) {
        struct stat st {};
        // A file that another process removed since readdir() is skipped. A link is judged by its
        // own times, not its target's.
        if (::fstatat(f.fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (is_entry_name(e->d_name)) {
            entries.emplace_back(st.st_mtim, e->d_name);
        } else if (std::strncmp(e->d_name, kTemporaryPrefix, std::strlen(kTemporaryPrefix)) == 0 &&
                   now - st.st_mtime > kStaleTemporarySeconds) {
            ::unlinkat(f.fd, e->d_name, 0);
        }
    }
    ::closedir(dir);
    if (entries.size() <= kMaxEntries) return;
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        // Newest first, nanoseconds deciding within one second. With 34 entries and a bound of 32,
        // the loop below deletes indexes 32 and 33, the two oldest.
        return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec > b.first.tv_sec : a.first.tv_nsec > b.first.tv_nsec;
    });
    for (std::size_t i = kMaxEntries; i < entries.size(); ++i) ::unlinkat(f.fd, entries[i].second.c_str(), 0);
}

// write() may take only part of the bytes, so the rest is offered again. A result of 0 counts as
// failure, or the loop could spin forever.
bool write_all(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string folder(bool create) { return xdg::private_folder_in(xdg::cache_home(), "vcpbridge", create); }

std::string entry_name(const std::vector<uint8_t> &edid) { return vcpb::edid::fingerprint(edid.data(), edid.size()); }

std::string encode(const std::vector<uint8_t> &edid, const std::string &text) {
    std::string out = std::string(kMagic) + " " + entry_name(edid) + " " + std::to_string(edid.size()) + " " +
                      std::to_string(text.size()) + " " + hex64(checksum(edid, text)) + "\n";
    out.append(edid.begin(), edid.end());
    out += text;
    return out;
}

std::optional<std::string> decode(const std::string &entry, const std::vector<uint8_t> &edid) {
    std::size_t eol = entry.find('\n');
    if (eol == std::string::npos || eol > kMaxHeader) return std::nullopt;
    std::vector<std::string> fields;
    // The end of each field is capped at eol, as the EDID bytes after it may hold a space too. "a
    // b\n" has eol 3: the fields are 0 to 1 and 2 to 3, then start is 4 and the loop ends. A
    // doubled or trailing space gives an empty field and so a wrong count.
    for (std::size_t start = 0; start <= eol;) {
        std::size_t end = std::min(entry.find(' ', start), eol);
        fields.push_back(entry.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() != 5 || fields[0] != kMagic || fields[1] != entry_name(edid)) return std::nullopt;
    auto edid_size = parse_size(fields[2], kMaxEdid);
    auto text_size = parse_size(fields[3], kMaxText);
    if (!edid_size || !text_size || *edid_size != edid.size()) return std::nullopt;
    // Must come before the compare and substr below: an exact total keeps both inside the entry
    // and refuses missing as well as surplus bytes.
    if (entry.size() != eol + 1 + *edid_size + *text_size) return std::nullopt;
    if (entry.compare(eol + 1, edid.size(), reinterpret_cast<const char *>(edid.data()), edid.size()) != 0)
        return std::nullopt;
    std::string text = entry.substr(eol + 1 + edid.size());
    if (fields[4] != hex64(checksum(edid, text))) return std::nullopt;
    // What is stored was cut at its first null byte, and is never empty.
    if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

bool enabled() {
    // Only the exact value "off" counts; unset, empty or "OFF" leaves the cache on.
    const char *v = std::getenv("VCPB_CAPABILITIES_CACHE");
    return !(v && std::strcmp(v, "off") == 0);
}

void ask_monitors_anew() { g_ask_anew = true; }

std::optional<std::string> find(const std::vector<uint8_t> &edid) {
    if (g_ask_anew || !enabled() || edid.empty() || edid.size() > kMaxEdid) return std::nullopt;
    Folder f(false);
    if (f.fd < 0) return std::nullopt;
    // Without O_NONBLOCK, opening a FIFO of this name would wait for a writer; it is opened at
    // once and then refused as not a regular file.
    int fd = ::openat(f.fd, entry_name(edid).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && private_to_user(st) &&
        static_cast<std::size_t>(st.st_size) <= kMaxEntryBytes) {
        // One byte more than the bound: a file that grew since is refused.
        bytes.resize(kMaxEntryBytes + 1);
        std::size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    // A file refused above leaves bytes empty, and a read that failed half way leaves them short;
    // decode() turns down both.
    return decode(bytes, edid);
}

bool remember(const std::vector<uint8_t> &edid, const std::string &text) {
    // An empty answer is a monitor not ready (or sending only its
    // terminator): kept, it would stand for the string in every later run.
    if (!enabled() || edid.empty() || edid.size() > kMaxEdid || text.empty() || text.size() > kMaxText ||
        text.find('\0') != std::string::npos)
        return false;
    Folder f(true);
    if (f.fd < 0) return false;
    // The process id keeps processes apart and the counter keeps calls within one process apart,
    // so writers of the same entry do not share a temporary file.
    static std::atomic<unsigned> serial{0};
    std::string name = entry_name(edid);
    std::string temporary = kTemporaryPrefix + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    int fd = ::openat(f.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write_all(fd, encode(edid, text));
    // close() stands first so that it runs even after a failed write, and an error it reports also
    // keeps the file from replacing the old entry.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::renameat(f.fd, temporary.c_str(), f.fd, name.c_str()) != 0) {
        ::unlinkat(f.fd, temporary.c_str(), 0);
        return false;
    }
    // Run after the rename, so that the new entry is counted with the others.
    prune(f);
    return true;
}

}  // namespace vcpb::platform::linux_os::capabilities_cache
