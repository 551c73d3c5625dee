/*
 * Holds each monitor's values in memory and mirrors them to one JSON file. The constructor checks
 * the file through its open descriptor and hands the text to decode(), which takes it whole or not
 * at all. keep() changes memory only and sets dirty_; nothing reaches the disk until save() writes
 * what encode() returns. The list's order is its age: a changed monitor moves to the end, the
 * first is dropped when there are too many, and the file preserves that order.
 */
#include "service/kept_values.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "base/text.h"
#include "files/atomic_file.h"
#include "files/json_reader.h"
#include "readers/mccs_table.h"

namespace vcpctl::service {

namespace {

constexpr int kFileVersion = 1;

std::string to_hex(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        // High half first: 0x4f gives 4, then 15, so "4f".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// On false, bytes may hold the part decoded so far. Empty text succeeds with no bytes, so decode()
// tests for that itself.
bool from_hex(const std::string &text, std::vector<uint8_t> *bytes) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2) return false;
    bytes->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes->push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

std::string errno_text() { return std::strerror(errno); }

// A folder of the user's own that others cannot write, made private when
// it is not there.
bool own_folder(const std::string &path, bool create, std::string *why) {
    // The result is ignored because the folder may exist already; the lstat below decides in
    // either case.
    if (create) ::mkdir(path.c_str(), 0700);
    struct stat st {};
    // lstat, not stat, so that a symbolic link in the folder's place is refused rather than
    // followed.
    if (::lstat(path.c_str(), &st) != 0) {
        *why = path + ": " + errno_text();
        return false;
    }
    // 022 is the write bits of group and others: mode 0755 passes, 0775 is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022)) {
        *why = path + " is not a folder of this user's own that only they can write";
        return false;
    }
    return true;
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
std::string parent_of(const std::string &file) {
    auto slash = file.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

std::string default_values_file() {
    const char *state = std::getenv("XDG_STATE_HOME");
    // A relative path here is passed over and HOME is tried instead.
    if (state && state[0] == '/') return std::string(state) + "/vcpbridge/values.json";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/vcpbridge/values.json";
    return {};
}

bool KeptValues::keeps(uint8_t code) {
    if (code == 0x60 || code == 0xD6) return false;
    // A code the table does not list is kept; only an entry marked write-only rules one out.
    const mccs::VcpCode *entry = mccs::find(code);
    return !(entry && entry->access == mccs::Access::write_only);
}

KeptValues::KeptValues(std::string file) : file_(std::move(file)) {
    if (file_.empty()) return;
    // O_NOFOLLOW refuses a link as the last component. O_NONBLOCK keeps the open from hanging on a
    // FIFO, which the regular-file test below then turns away.
    int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT) problem_ = file_ + ": " + errno_text();
        return;
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem_ = file_ + " is not a regular file";
    } else if (st.st_uid != ::getuid() || (st.st_mode & 022)) {
        problem_ = file_ + " is not the user's own, or others may write it";
    } else if (static_cast<std::size_t>(st.st_size) > kLargestValuesFile) {
        problem_ = file_ + " is larger than " + std::to_string(kLargestValuesFile) + " bytes";
    } else {
        text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // A read may return less than asked, so it goes on until the size is reached. If the file
        // ends early or a read fails, the text is cut to what arrived and decode() judges it.
        while (got < text.size()) {
            ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
    }
    ::close(fd);
    if (!problem_.empty()) return;
    std::string why;
    if (!decode(text, &why)) problem_ = why;
}

bool KeptValues::decode(const std::string &text, std::string *why) {
    // Filled apart from entries_ and moved in only at the end, so a refused text leaves the store
    // as it was.
    std::vector<Entry> entries;
    try {
        nlohmann::json j = JsonNode::parse(text, file_.empty() ? "the kept values" : file_);
        JsonNode root(j, file_, "");
        root.only_keys({"vcpbridge_values", "monitors"});
        if (root["vcpbridge_values"].u32() != kFileVersion) root["vcpbridge_values"].fail("is not 1");
        JsonNode monitors = root["monitors"];
        if (monitors.size() > kMostMonitors)
            monitors.fail("lists more than " + std::to_string(kMostMonitors) + " monitors");
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            JsonNode m = monitors.at(i);
            m.only_keys({"edid", "values"});
            Entry e;
            std::string hex = m["edid"].string();
            // The length is tested before decoding: two digits a byte, so 4096 bytes allow 8192
            // digits.
            if (hex.size() > 2 * kLongestEdid || !from_hex(hex, &e.edid) || e.edid.empty())
                m["edid"].fail("is not an EDID in hex");
            // Compares decoded bytes, so the same EDID written once in upper and once in lower
            // case still counts as a repeat.
            for (auto &other : entries)
                if (other.edid == e.edid) m["edid"].fail("names a monitor listed before");
            JsonNode values = m["values"];
            if (!values.is_object()) values.fail("is not an object");
            if (values.value().size() > kMostValues)
                values.fail("holds more than " + std::to_string(kMostValues) + " values");
            values.for_each_member([&](const std::string &key, const JsonNode &value) {
                uint32_t code = 0;
                try {
                    code = parse_u32(key, "code");
                } catch (const Error &) {
                    value.fail("is not under a VCP code such as \"0x10\"");
                }
                uint32_t v = value.u32();
                if (code > 0xFF || v > 0xFFFF) value.fail("is out of range");
                // A code that is not kept is dropped without refusing the file. The range check
                // above means the casts lose nothing.
                if (keeps(static_cast<uint8_t>(code))) e.values[static_cast<uint8_t>(code)] = static_cast<uint16_t>(v);
            });
            entries.push_back(std::move(e));
        }
    } catch (const Error &e) {
        *why = e.message() + "; the values kept there are not used, and the file is replaced when a value is next kept";
        return false;
    }
    entries_ = std::move(entries);
    return true;
}

std::map<uint8_t, uint16_t> KeptValues::of(const std::vector<uint8_t> &edid) const {
    for (auto &e : entries_)
        if (e.edid == edid) return e.values;
    return {};
}

bool KeptValues::keep(const std::vector<uint8_t> &edid, uint8_t code, uint16_t value) {
    if (!keeps(code) || edid.empty() || edid.size() > kLongestEdid) return false;
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) { return e.edid == edid; });
    Entry e;
    if (it != entries_.end()) {
        // Nothing to do only when the value is the same and the monitor is already last. The same
        // value for an earlier monitor still moves it to the end and marks the store dirty, so
        // that its new age is saved.
        if (it->values.count(code) && it->values[code] == value && it + 1 == entries_.end()) return true;
        // Moved out before the erase, which destroys the element and invalidates the iterator.
        e = std::move(*it);
        entries_.erase(it);
    } else {
        e.edid = edid;
    }
    if (!e.values.count(code) && e.values.size() >= kMostValues) return false;
    e.values[code] = value;
    entries_.push_back(std::move(e));
    // The entry just added is last, so a 65th monitor pushes out the first one and never itself.
    if (entries_.size() > kMostMonitors) entries_.erase(entries_.begin());
    dirty_ = true;
    return true;
}

std::string KeptValues::encode() const {
    nlohmann::ordered_json root;
    root["vcpbridge_values"] = kFileVersion;
    root["monitors"] = nlohmann::ordered_json::array();
    for (auto &e : entries_) {
        nlohmann::ordered_json values = nlohmann::ordered_json::object();
        for (auto &[code, value] : e.values) values[hex_code(code)] = value;
        root["monitors"].push_back({{"edid", to_hex(e.edid)}, {"values", values}});
    }
    return root.dump(2) + "\n";
}

bool KeptValues::save(std::string *why) {
    if (!dirty_) return true;
    if (file_.empty()) {
        *why = "there is no folder for them (neither XDG_STATE_HOME nor HOME is set)";
        return false;
    }
    // The folders of the default place are made; another place must be there.
    std::string folder = parent_of(file_);
    // mkdir makes one level at a time, so the outermost goes first. For
    // /home/u/.local/state/vcpbridge/values.json, folder ends in vcpbridge and state in state.
    // Failures here show up in own_folder().
    if (file_ == default_values_file()) {
        std::string state = parent_of(folder);
        ::mkdir(parent_of(state).c_str(), 0700);  // ~/.local, when that is the place
        ::mkdir(state.c_str(), 0700);
    }
    if (!own_folder(folder, true, why)) return false;
    // Replaced whole through a fresh file of its own, flushed, the user's
    // alone.
    ReplaceOptions options;
    options.private_to_user = true;
    if (!replace_file(file_, encode(), why, options)) return false;
    // Cleared only once the file is replaced, so after a failure the next save() tries again.
    dirty_ = false;
    problem_.clear();
    return true;
}

}  // namespace vcpctl::service
