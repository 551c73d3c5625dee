// Strict reading of the tool's JSON files: every value is checked for its
// type and range, unknown keys are refused (they are usually typos), and
// every error names the file and the place in it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

namespace vcpctl {

class JsonNode {
   public:
    JsonNode(const nlohmann::json &value, std::string file, std::string path)
        : value_(value), file_(std::move(file)), path_(std::move(path)) {}

    // Parses a file's text; a syntax error is a usage error naming the file.
    static nlohmann::json parse(const std::string &text, const std::string &file);
    // Reads a whole file; an unreadable one is a usage error.
    static std::string read_file(const std::string &file);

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
