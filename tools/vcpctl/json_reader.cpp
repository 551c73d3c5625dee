/*
 * Reads a JSON document through small nodes, each pairing a reference to a value with the file
 * name and the path that led to it. operator[] and at() check the container and return a child
 * with a longer path; string(), u32() and their like check and convert the value itself. A failed
 * check goes to fail(), which puts file and path before the message. Nodes do not own their value,
 * so the parsed document must outlive them.
 */
#include "json_reader.h"

#include <fstream>
#include <sstream>

#include "failure.h"

namespace vcpctl {

nlohmann::json JsonNode::parse(const std::string &text, const std::string &file) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error &e) {
        // e.what() reads "[json.exception.parse_error.101] parse error at line 3, ..."
        std::string what = e.what();
        auto at = what.find("] ");
        usage_error(file + ": not valid JSON: " + (at == std::string::npos ? what : what.substr(at + 2)));
    }
}

std::string JsonNode::read_file(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) usage_error("cannot read " + file);
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file sets the failbit of text, not the badbit of in, so it is returned as an empty
    // string.
    if (in.bad()) usage_error("cannot read " + file);
    return text.str();
}

void JsonNode::fail(const std::string &what) const {
    usage_error(file_ + ": " + (path_.empty() ? std::string("top level") : path_) + ": " + what);
}

void JsonNode::only_keys(std::initializer_list<const char *> keys) const {
    if (!value_.is_object()) fail("expected an object");
    for (auto &[key, v] : value_.items()) {
        bool known = false;
        for (auto *k : keys) known |= key == k;
        if (!known) {
            std::string list;
            for (auto *k : keys) list += (list.empty() ? "" : ", ") + std::string(k);
            fail("unknown key '" + key + "' (known: " + list + ")");
        }
    }
}

// False for a value that is no object, where operator[] would fail; a key whose value is null
// counts as there.
bool JsonNode::has(const char *key) const { return value_.is_object() && value_.contains(key); }

JsonNode JsonNode::operator[](const char *key) const {
    if (!value_.is_object()) fail("expected an object");
    auto it = value_.find(key);
    if (it == value_.end()) fail("missing key '" + std::string(key) + "'");
    // The top level has an empty path, so its keys get no leading dot: "a", then index 2, then "b"
    // reads a[2].b.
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

std::string JsonNode::string() const {
    if (!value_.is_string()) fail("expected a string");
    return value_.get<std::string>();
}

uint32_t JsonNode::u32() const {
    // Compared at 64 bits before narrowing; 4294967296 would otherwise turn into 0.
    if (value_.is_number_unsigned() && value_.get<uint64_t>() <= UINT32_MAX) return value_.get<uint32_t>();
    // For whole numbers stored as signed; -1 is refused here, and 3.0, a floating-point value, by
    // both tests.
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
