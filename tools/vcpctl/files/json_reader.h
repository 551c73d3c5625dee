// Strict reading of the tool's JSON files: every value is checked for its
// type and range, unknown keys are refused (they are usually typos), and
// every error names the file and the place in it.
//
// Every file is read with the same limits, which --help states: at most
// kLargestFile bytes, nested at most kDeepestNesting levels, and no key
// twice in one object. Nothing that reads the result recurses deeper than
// the nesting, so no input can exhaust the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

namespace vcpctl {

// Room for a world at its limits (world_loader.h) described at length, and
// a bound on the memory a file can make the tool take. Measured peaks of the
// whole process (bench/README.md): the parsed JSON takes at most about
// 37 bytes for each byte of the file, 615 MB for 16 MiB of empty objects,
// the costliest shape (the parsed JSON is freed once the file is loaded); a
// world at its entry limit takes at most 220 MB, when watch plays a script
// of 131,072 steps that each add an application. No file measured took
// more than 615 MB.
constexpr std::size_t kLargestFileMiB = 16;
constexpr std::size_t kLargestFile = kLargestFileMiB << 20;
// A world nests seven levels deep; the rest is room.
constexpr std::size_t kDeepestNesting = 64;

class JsonNode {
   public:
    JsonNode(const nlohmann::json &value, std::string file, std::string path)
        : value_(value), file_(std::move(file)), path_(std::move(path)) {}

    // Parses a file's text within the limits above. Whatever is wrong with
    // it (its syntax, a number too large to hold, a key given twice, too
    // deep a nesting) is a usage error naming the file and the place.
    static nlohmann::json parse(const std::string &text, const std::string &file);
    // Reads a whole regular file of at most kLargestFile bytes, or standard
    // input for "-". Anything else, or a failed read, is a usage error that
    // says why. The name is UTF-8 (on Windows the file is opened by its
    // UTF-16 name).
    static std::string read_file(const std::string &file);
    static nlohmann::json read(const std::string &file) { return parse(read_file(file), label(file)); }
    // The name of a file in messages: "standard input" for "-".
    static std::string label(const std::string &file) { return file == "-" ? "standard input" : file; }

    const nlohmann::json &value() const { return value_; }
    const std::string &path() const { return path_; }
    bool is_null() const { return value_.is_null(); }
    bool is_object() const { return value_.is_object(); }
    bool is_array() const { return value_.is_array(); }
    bool is_string() const { return value_.is_string(); }

    // Refuses every key not in the list; fails when this is not an object.
    void only_keys(std::initializer_list<const char *> keys) const;
    bool has(const char *key) const;
    JsonNode operator[](const char *key) const;  // the key must be there
    JsonNode at(std::size_t index) const;
    std::size_t size() const;  // of an array (fails otherwise)
    // Each member of an object, in the order of its keys (fails otherwise).
    void for_each_member(const std::function<void(const std::string &key, const JsonNode &value)> &visit) const;

    std::string string() const;
    uint32_t u32() const;
    int32_t i32() const;
    bool boolean() const;

    [[noreturn]] void fail(const std::string &what) const;

   private:
    const nlohmann::json &value_;
    std::string file_;
    std::string path_;
};

}  // namespace vcpctl
