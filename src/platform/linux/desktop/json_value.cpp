#include "platform/linux/desktop/json_value.h"

#include <cstring>

namespace vcpb::platform::linux_os::json {

namespace {


class Parser {
   public:
    Parser(const std::string &s, int depth_limit) : s_(s), depth_limit_(depth_limit) {}
    bool parse(Value &v) {
        if (!value(v, 0)) return false;
        space();
        return at_ == s_.size();
    }

   private:
    void space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\t' || s_[at_] == '\r')) ++at_;
    }
    bool literal(const char *word) {
        std::size_t n = std::strlen(word);
        if (s_.compare(at_, n, word) != 0) return false;
        at_ += n;
        return true;
    }
    bool value(Value &v, int depth) {
        if (depth > depth_limit_) return false;
        space();
        if (at_ >= s_.size()) return false;
        char c = s_[at_];
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v.kind = Value::Kind::string;
            return string(v.text);
        }
        if (c == 't' || c == 'f') {
            v.kind = Value::Kind::boolean;
            v.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') return literal("null");
        return number(v);
    }
    bool object(Value &v, int depth) {
        v.kind = Value::Kind::object;
        ++at_;
        space();
        if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
        while (true) {
            space();
            std::string key;
            if (at_ >= s_.size() || s_[at_] != '"' || !string(key)) return false;
            space();
            if (at_ >= s_.size() || s_[at_++] != ':') return false;
            v.members.emplace_back(std::move(key), Value());
            if (!value(v.members.back().second, depth + 1)) return false;
            space();
            if (at_ >= s_.size()) return false;
            char c = s_[at_++];
            if (c == '}') return true;
            if (c != ',') return false;
        }
    }
    bool array(Value &v, int depth) {
        v.kind = Value::Kind::array;
        ++at_;
        space();
        if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
        while (true) {
            v.items.emplace_back();
            if (!value(v.items.back(), depth + 1)) return false;
            space();
            if (at_ >= s_.size()) return false;
            char c = s_[at_++];
            if (c == ']') return true;
            if (c != ',') return false;
        }
    }
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    void utf8(uint32_t cp, std::string &out) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool string(std::string &out) {
        ++at_;
        while (at_ < s_.size()) {
            char c = s_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) return false;
            char e = s_[at_++];
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (at_ + 4 > s_.size()) return false;
                    uint32_t cp = 0;
                    for (int i = 0; i < 4; ++i) {
                        int h = hex(s_[at_++]);
                        if (h < 0) return false;
                        cp = cp * 16 + static_cast<uint32_t>(h);
                    }
                    // A lone surrogate becomes U+FFFD; a pair, its character.
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(at_, 2, "\\u") == 0 && at_ + 6 <= s_.size()) {
                        uint32_t low = 0;
                        bool ok = true;
                        for (int i = 0; i < 4; ++i) {
                            int h = hex(s_[at_ + 2 + i]);
                            ok &= h >= 0;
                            low = low * 16 + static_cast<uint32_t>(h < 0 ? 0 : h);
                        }
                        if (ok && low >= 0xDC00 && low < 0xE000) {
                            at_ += 6;
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                    }
                    if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
                    utf8(cp, out);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }
    bool number(Value &v) {
        v.kind = Value::Kind::number;
        bool negative = at_ < s_.size() && s_[at_] == '-';
        if (negative) ++at_;
        std::size_t digits = at_;
        uint64_t magnitude = 0;
        bool fits = true;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') {
            unsigned d = static_cast<unsigned>(s_[at_++] - '0');
            if (magnitude > (uint64_t{1} << 62) / 10) fits = false;
            else magnitude = magnitude * 10 + d;
        }
        if (at_ == digits) return false;
        if (s_[digits] == '0' && at_ - digits > 1) return false;
        bool fraction = false;
        if (at_ < s_.size() && s_[at_] == '.') {
            fraction = true;
            std::size_t f = ++at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            if (at_ == f) return false;
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            fraction = true;
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            std::size_t e = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            if (at_ == e) return false;
        }
        v.integral = fits && !fraction;
        v.integer = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }

    const std::string &s_;
    int depth_limit_;
    std::size_t at_ = 0;
};

}  // namespace

bool parse(const std::string &text, Value &value, int depth_limit) { return Parser(text, depth_limit).parse(value); }

}  // namespace vcpb::platform::linux_os::json
