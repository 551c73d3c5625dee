// The JSON that sway's IPC sends, read into a small tree: just what its
// messages use, within a bound on nesting, and refused whole when malformed
// (nothing is ever taken from a message in part).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vcpb::platform::linux_os::json {

struct Value {
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    bool boolean = false;
    bool integral = false;  // a number without fraction or exponent that fits
    int64_t integer = 0;
    std::string text;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

    const Value *get(const char *key) const {
        for (auto &m : members)
            if (m.first == key) return &m.second;
        return nullptr;
    }
};

// The whole text as one value; false when it is not JSON, or nests deeper
// than depth_limit.
bool parse(const std::string &text, Value &value, int depth_limit);

}  // namespace vcpb::platform::linux_os::json
