// sway's IPC (the i3 protocol) as the sway desktop source speaks it: frames
// of "i3-ipc", a 32-bit length and a 32-bit type in the host's byte order,
// then that many bytes of JSON; and the two messages it reads, a window
// event and the reply to get_tree. Everything here is bounded: a frame
// longer than its limit is skipped unread, JSON nested deeper than a tree
// ever is, is refused, and a malformed message is reported as such, never
// trusted in part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vcpb::platform::linux_os::sway_ipc {

constexpr uint32_t kSubscribe = 2, kGetTree = 4;
constexpr uint32_t kWindowEvent = 0x80000003;
constexpr std::size_t kHeaderSize = 14;
// A window event carries one container; a tree, every window of the session.
constexpr uint32_t kEventLimit = 1u << 20;
constexpr uint32_t kTreeLimit = 16u << 20;

std::string frame(uint32_t type, const std::string &payload);

struct Message {
    uint32_t type = 0;
    std::string payload;
};

// Splits the byte stream from the socket into messages.
class Reader {
   public:
    void feed(const char *data, std::size_t size);
    enum class Next { message, need_more, bad_stream };
    // The next whole message; frames longer than their limit (the tree's
    // for get_tree replies, the event's for the rest) are skipped and
    // counted. bad_stream when the bytes are not frames of this protocol:
    // nothing after them can be trusted.
    Next next(Message *message);
    unsigned skipped() const { return skipped_; }

   private:
    std::string buffer_;
    std::size_t skip_ = 0;  // bytes of a skipped frame still to come
    unsigned skipped_ = 0;
};

struct Window {
    uint64_t id = 0;  // the container's id; 0: no window has the focus
    std::optional<uint32_t> pid;
    std::string app_id;  // empty for X11 windows, whose app_id is null
};

// A window event's focus change; nothing for any other change. *malformed
// is set when the payload is not a window event sway would send.
std::optional<Window> focus_of_window_event(const std::string &payload, bool *malformed);
// The focused window of a get_tree reply (id 0 when an empty workspace has
// the focus); nothing when the reply is malformed.
std::optional<Window> focus_in_tree(const std::string &payload);

}  // namespace vcpb::platform::linux_os::sway_ipc
