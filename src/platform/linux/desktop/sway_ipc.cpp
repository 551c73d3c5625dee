#include "platform/linux/desktop/sway_ipc.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/linux/desktop/json_value.h"

namespace vcpb::platform::linux_os::sway_ipc {

namespace {

using json::Value;

constexpr char kMagic[] = "i3-ipc";
constexpr std::size_t kMagicSize = 6;
// sway's trees nest a few levels per split; far below this.
constexpr int kDepthLimit = 128;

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
    if (!json::parse(payload, v, kDepthLimit) || v.kind != Value::Kind::object) {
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
    if (!json::parse(payload, v, kDepthLimit) || v.kind != Value::Kind::object) return std::nullopt;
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
