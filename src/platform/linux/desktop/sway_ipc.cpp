#include "platform/linux/desktop/sway_ipc.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vcpb::platform::linux_os::sway_ipc {

namespace {

constexpr char kMagic[] = "i3-ipc";
constexpr std::size_t kMagicSize = 6;
// sway's trees nest a few levels per split; far below this.
constexpr int kDepthLimit = 128;

// Just enough JSON for sway's messages.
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

class Parser {
   public:
    explicit Parser(const std::string &s) : s_(s) {}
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
        if (depth > kDepthLimit) return false;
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
    std::size_t at_ = 0;
};

// A container as sway describes it: its id, the client's process where it
// names one, the app_id of Wayland windows.
bool window_of(const Value &container, Window &w) {
    if (container.kind != Value::Kind::object) return false;
    const Value *id = container.get("id");
    if (!id || id->kind != Value::Kind::number || !id->integral || id->integer <= 0) return false;
    w.id = static_cast<uint64_t>(id->integer);
    if (const Value *pid = container.get("pid"); pid && pid->kind == Value::Kind::number) {
        if (!pid->integral) return false;
        // sway reports 0 or -1 where it knows no process; ids past 2^22 the
        // kernel never gives.
        if (pid->integer > 0 && pid->integer <= (int64_t{1} << 22)) w.pid = static_cast<uint32_t>(pid->integer);
    }
    if (const Value *app = container.get("app_id"); app && app->kind == Value::Kind::string) w.app_id = app->text;
    return true;
}

// The focused node below `node`, following each level's focus list.
const Value *focused_node(const Value &node, int depth) {
    if (depth > kDepthLimit || node.kind != Value::Kind::object) return nullptr;
    const Value *focused = node.get("focused");
    if (focused && focused->kind == Value::Kind::boolean && focused->boolean) return &node;
    for (const char *list : {"nodes", "floating_nodes"}) {
        const Value *children = node.get(list);
        if (!children || children->kind != Value::Kind::array) continue;
        for (const Value &child : children->items)
            if (const Value *found = focused_node(child, depth + 1)) return found;
    }
    return nullptr;
}

}  // namespace

std::string frame(uint32_t type, const std::string &payload) {
    std::string out(kMagic, kMagicSize);
    uint32_t length = static_cast<uint32_t>(payload.size());
    out.append(reinterpret_cast<const char *>(&length), 4);
    out.append(reinterpret_cast<const char *>(&type), 4);
    return out + payload;
}

void Reader::feed(const char *data, std::size_t size) {
    if (skip_ > 0) {
        std::size_t n = std::min(skip_, size);
        skip_ -= n;
        data += n;
        size -= n;
    }
    buffer_.append(data, size);
}

Reader::Next Reader::next(Message *message) {
    while (true) {
        if (skip_ > 0) {
            std::size_t n = std::min(skip_, buffer_.size());
            buffer_.erase(0, n);
            skip_ -= n;
            if (skip_ > 0) return Next::need_more;
        }
        std::size_t known = std::min(buffer_.size(), kMagicSize);
        if (buffer_.compare(0, known, kMagic, known) != 0) return Next::bad_stream;
        if (buffer_.size() < kHeaderSize) return Next::need_more;
        uint32_t length = 0, type = 0;
        std::memcpy(&length, buffer_.data() + 6, 4);
        std::memcpy(&type, buffer_.data() + 10, 4);
        uint32_t limit = type == kGetTree ? kTreeLimit : kEventLimit;
        if (length > limit) {
            ++skipped_;
            buffer_.erase(0, kHeaderSize);
            skip_ = length;
            continue;
        }
        if (buffer_.size() < kHeaderSize + length) return Next::need_more;
        message->type = type;
        message->payload.assign(buffer_, kHeaderSize, length);
        buffer_.erase(0, kHeaderSize + length);
        return Next::message;
    }
}

std::optional<Window> focus_of_window_event(const std::string &payload, bool *malformed) {
    *malformed = false;
    Value v;
    if (!Parser(payload).parse(v) || v.kind != Value::Kind::object) {
        *malformed = true;
        return std::nullopt;
    }
    const Value *change = v.get("change");
    if (!change || change->kind != Value::Kind::string) {
        *malformed = true;
        return std::nullopt;
    }
    if (change->text != "focus") return std::nullopt;
    Window w;
    const Value *container = v.get("container");
    if (!container || !window_of(*container, w)) {
        *malformed = true;
        return std::nullopt;
    }
    return w;
}

std::optional<Window> focus_in_tree(const std::string &payload) {
    Value v;
    if (!Parser(payload).parse(v) || v.kind != Value::Kind::object) return std::nullopt;
    const Value *node = focused_node(v, 0);
    if (!node) return Window{};  // nothing focused at all: an empty session
    const Value *type = node->get("type");
    bool is_window = type && type->kind == Value::Kind::string && (type->text == "con" || type->text == "floating_con");
    if (!is_window) return Window{};  // a workspace or output holds the focus
    Window w;
    if (!window_of(*node, w)) return std::nullopt;
    return w;
}

}  // namespace vcpb::platform::linux_os::sway_ipc
