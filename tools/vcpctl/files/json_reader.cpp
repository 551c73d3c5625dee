#include "files/json_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "readers/capabilities_parser.h"
#include "base/failure.h"
#include "base/text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "common/utf.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vcpctl {

namespace {

using json = nlohmann::json;

[[noreturn]] void too_large(const std::string &file) {
    usage_error(file + ": larger than the " + std::to_string(kLargestFileMiB) + " MiB that vcpctl reads");
}

[[noreturn]] void unreadable(const std::string &file, int error) {
    usage_error("cannot read " + file + ": " + std::strerror(error));
}

// Reads to the end, refusing more than the limit.
template <typename ReadSome>
std::string read_all(const std::string &file, std::size_t expected, ReadSome read_some) {
    std::string text;
    text.reserve(expected < kLargestFile ? expected : kLargestFile);
    std::vector<char> chunk(std::size_t{1} << 16);
    for (;;) {
        long n = read_some(chunk.data(), chunk.size());
        if (n < 0) unreadable(file, errno);
        if (n == 0) return text;
        if (text.size() + static_cast<std::size_t>(n) > kLargestFile) too_large(file);
        text.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

#ifdef _WIN32

std::string read_path(const std::string &file) {
    std::wstring name = vcpb::utf::to_utf16<wchar_t>(file);
    struct _stat64 st {};
    if (_wstat64(name.c_str(), &st) != 0) unreadable(file, errno);
    if ((st.st_mode & _S_IFMT) == _S_IFDIR) usage_error(file + " is a directory, not a file");
    if ((st.st_mode & _S_IFMT) != _S_IFREG) usage_error(file + " is not a regular file");
    if (static_cast<unsigned long long>(st.st_size) > kLargestFile) too_large(file);
    std::FILE *f = _wfopen(name.c_str(), L"rb");
    if (!f) unreadable(file, errno);
    struct Closer {
        std::FILE *f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    return read_all(file, static_cast<std::size_t>(st.st_size), [&](char *buffer, std::size_t size) -> long {
        errno = 0;
        std::size_t n = std::fread(buffer, 1, size, f);
        return n == 0 && std::ferror(f) ? -1 : static_cast<long>(n);
    });
}

std::string read_standard_input() {
    _setmode(_fileno(stdin), _O_BINARY);
    return read_all("standard input", 0, [&](char *buffer, std::size_t size) -> long {
        errno = 0;
        std::size_t n = std::fread(buffer, 1, size, stdin);
        return n == 0 && std::ferror(stdin) ? -1 : static_cast<long>(n);
    });
}

#else

long read_some(int fd, char *buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

std::string read_path(const std::string &file) {
    // Not blocking: a FIFO opens at once, and is refused below.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) usage_error(file + " is a directory, not a file");
        unreadable(file, error);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) unreadable(file, errno);
    if (S_ISDIR(st.st_mode)) usage_error(file + " is a directory, not a file");
    if (!S_ISREG(st.st_mode)) usage_error(file + " is not a regular file");
    if (static_cast<unsigned long long>(st.st_size) > kLargestFile) too_large(file);
    return read_all(file, static_cast<std::size_t>(st.st_size),
                    [&](char *buffer, std::size_t size) { return read_some(fd, buffer, size); });
}

std::string read_standard_input() {
    return read_all("standard input", 0, [&](char *buffer, std::size_t size) { return read_some(0, buffer, size); });
}

#endif

// "line 3, column 7" of a byte offset.
std::string position_text(const std::string &text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < offset; ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start);
}

// Builds the JSON value as nlohmann's own DOM parser does, without
// recursion, and stops at the first value that breaks the tool's limits,
// knowing where in the file it stands.
class Builder {
   public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    Builder(const std::string &text, const std::string &file) : text_(text), file_(file) {}

    json &root() { return root_; }
    const std::string &error() const { return error_; }

    bool null() { return value(json(nullptr)); }
    bool boolean(bool b) { return value(json(b)); }
    bool number_integer(number_integer_t n) { return value(json(n)); }
    bool number_unsigned(number_unsigned_t n) { return value(json(n)); }
    bool number_float(number_float_t n, const string_t &) { return value(json(n)); }
    bool string(string_t &s) { return value(json(std::move(s))); }
    bool binary(binary_t &) { return fail("binary data is not JSON"); }  // never from JSON text

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t &name) {
        Level &level = levels_.back();
        level.key = name;
        level.keyed = true;
        auto [at, added] = level.container->get_ref<json::object_t &>().emplace(std::move(name), json());
        if (!added) return fail("the key is given twice in one object");
        level.slot = &at->second;
        return true;
    }

    bool parse_error(std::size_t position, const std::string &token, const json::exception &e) {
        if (e.id == 406)  // out_of_range: a number beyond a double
            return fail("the number " + excerpt(token) + " is too large to hold (" + position_text(text_, position) + ")");
        // "[json.exception.parse_error.101] parse error at line 3, column 5:
        // ...; last read: '<the token>'", whose token may be any length of
        // the file: quoted as an excerpt.
        std::string what = e.what();
        auto at = what.find("] ");
        what = at == std::string::npos ? what : what.substr(at + 2);
        const std::string last_read = "last read: '";
        if (auto from = what.find(last_read); from != std::string::npos) {
            from += last_read.size();
            auto to = what.rfind("'; expected");
            if (to == std::string::npos || to < from)
                to = what.size() > from && what.back() == '\'' ? what.size() - 1 : what.size();
            what = what.substr(0, from) + excerpt(what.substr(from, to - from)) + what.substr(to);
        }
        return fail("not valid JSON: " + what);
    }

   private:
    struct Level {
        json *container;
        std::size_t index = 0;  // of an array: the element being read
        std::string key;        // of an object: the last key read
        bool keyed = false;     // whether there is one
        json *slot = nullptr;   // of an object: where that key's value goes
    };

    // Where the next value goes.
    json *place() {
        if (levels_.empty()) return &root_;
        Level &level = levels_.back();
        if (level.container->is_array()) {
            auto &array = level.container->get_ref<json::array_t &>();
            array.emplace_back();
            return &array.back();
        }
        return level.slot;
    }

    // The element of the enclosing array is complete.
    void done() {
        if (!levels_.empty() && levels_.back().container->is_array()) ++levels_.back().index;
    }

    bool value(json &&v) {
        *place() = std::move(v);
        done();
        return true;
    }

    bool open(json::value_t type) {
        if (levels_.size() >= kDeepestNesting)
            return fail("nested deeper than " + std::to_string(kDeepestNesting) + " levels, the most vcpctl reads");
        // An element's address holds while it is being read: its array grows
        // again only after it is complete.
        json *container = place();
        *container = json(type);
        levels_.emplace_back();
        levels_.back().container = container;
        return true;
    }

    bool close() {
        levels_.pop_back();
        done();
        return true;
    }

    // Each key an excerpt: the way into a file that may not be of its form,
    // said without quoting the file.
    std::string path() const {
        std::string out;
        for (auto &level : levels_) {
            if (level.container->is_array())
                out += "[" + std::to_string(level.index) + "]";
            else if (level.keyed)
                out += (out.empty() ? "" : ".") + excerpt(level.key);
        }
        return out.empty() ? "top level" : out;
    }

    bool fail(const std::string &what) {
        error_ = caps::printable_text(file_ + ": " + path() + ": " + what);
        return false;
    }

    const std::string &text_;
    const std::string &file_;
    json root_;
    std::vector<Level> levels_;
    std::string error_;
};

}  // namespace

nlohmann::json JsonNode::parse(const std::string &text, const std::string &file) {
    Builder builder(text, file);
    bool parsed;
    try {
        parsed = json::sax_parse(text, &builder);
    } catch (const json::exception &e) {
        usage_error(file + ": not valid JSON: " + e.what());
    }
    if (!parsed) usage_error(builder.error().empty() ? file + ": not valid JSON" : builder.error());
    return std::move(builder.root());
}

std::string JsonNode::read_file(const std::string &file) {
    if (file.empty()) usage_error("an empty file name");
    return file == "-" ? read_standard_input() : read_path(file);
}

void JsonNode::fail(const std::string &what) const {
    // The path and the message may hold the file's own keys and names.
    usage_error(caps::printable_text(file_ + ": " + (path_.empty() ? std::string("top level") : path_) + ": " + what));
}

void JsonNode::only_keys(std::initializer_list<const char *> keys) const {
    if (!value_.is_object()) fail("expected an object");
    for (auto &[key, v] : value_.items()) {
        bool known = false;
        for (auto *k : keys) known |= key == k;
        if (!known) {
            std::string list;
            for (auto *k : keys) list += (list.empty() ? "" : ", ") + std::string(k);
            fail("unknown key '" + excerpt(key) + "' (known: " + list + ")");
        }
    }
}

bool JsonNode::has(const char *key) const { return value_.is_object() && value_.contains(key); }

JsonNode JsonNode::operator[](const char *key) const {
    if (!value_.is_object()) fail("expected an object");
    auto it = value_.find(key);
    if (it == value_.end()) fail("missing key '" + std::string(key) + "'");
    return JsonNode(*it, file_, path_.empty() ? key : path_ + "." + key);
}

JsonNode JsonNode::at(std::size_t index) const {
    if (!value_.is_array()) fail("expected an array");
    return JsonNode(value_.at(index), file_, path_ + "[" + std::to_string(index) + "]");
}

std::size_t JsonNode::size() const {
    if (!value_.is_array()) fail("expected an array");
    return value_.size();
}

void JsonNode::for_each_member(const std::function<void(const std::string &, const JsonNode &)> &visit) const {
    if (!value_.is_object()) fail("expected an object");
    for (auto &[key, v] : value_.items()) visit(key, JsonNode(v, file_, path_.empty() ? key : path_ + "." + key));
}

std::string JsonNode::string() const {
    if (!value_.is_string()) fail("expected a string");
    return value_.get<std::string>();
}

uint32_t JsonNode::u32() const {
    if (value_.is_number_unsigned() && value_.get<uint64_t>() <= UINT32_MAX) return value_.get<uint32_t>();
    if (value_.is_number_integer() && value_.get<int64_t>() >= 0 && value_.get<int64_t>() <= UINT32_MAX)
        return static_cast<uint32_t>(value_.get<int64_t>());
    fail("expected a whole number from 0 to 4294967295");
}

int32_t JsonNode::i32() const {
    if (value_.is_number_integer() && value_.get<int64_t>() >= INT32_MIN && value_.get<int64_t>() <= INT32_MAX)
        return static_cast<int32_t>(value_.get<int64_t>());
    fail("expected a whole number from -2147483648 to 2147483647");
}

bool JsonNode::boolean() const {
    if (!value_.is_boolean()) fail("expected true or false");
    return value_.get<bool>();
}

}  // namespace vcpctl
