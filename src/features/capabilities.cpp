#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "features/features.h"
#include "monitor/selection.h"

namespace vcpb::features {

bool capabilities_rule(const char *reply, std::size_t length) {
    // The reply ends at its first null byte, or at the end of the buffer when
    // the monitor sent no terminator.
    if (length == 0) return true;
    const void *nul = std::memchr(reply, 0, length);
    std::string_view text(reply, nul ? static_cast<const char *>(nul) - reply : length);
    std::size_t tag = text.find("vcp");
    if (tag == std::string_view::npos) return true;  // no VCP section to contradict the entry
    return text.find("E0(", tag) != std::string_view::npos;
}

namespace {

// Reads the selected monitor's reply and hands it to use(reply, length);
// false, without calling it, when there is no selection or no reply.
template <typename Use>
bool with_capabilities_reply(Use use) {
    p::HANDLE h = monitor::selected_monitor();
    if (!h) return false;
    p::DWORD length = 0;
    if (p::in_force().GetCapabilitiesStringLength(h, &length) == 0) return false;
    // A one-byte block stands in for a zero length, so that an empty reply is
    // not mistaken for a failed allocation.
    auto *buffer = static_cast<char *>(p::in_force().AllocateMemory(length ? length : 1));
    if (!buffer) return false;  // nothing was read: not a success
    bool read = p::in_force().CapabilitiesRequestAndCapabilitiesReply(h, buffer, length) != 0;
    if (read) use(buffer, static_cast<std::size_t>(length));
    p::in_force().ReleaseMemory(buffer);
    return read;
}

}  // namespace

bool display_mode_in_capabilities() {
    bool result = false;
    with_capabilities_reply([&](const char *reply, std::size_t length) { result = capabilities_rule(reply, length); });
    return result;
}

int32_t capabilities_text(char *buffer, int32_t size) {
    if (size < 0 || (size > 0 && !buffer)) return -1;
    int32_t full = -1;
    bool read = with_capabilities_reply([&](const char *reply, std::size_t length) {
        const void *nul = std::memchr(reply, 0, length);
        std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - reply) : length;
        full = static_cast<int32_t>(std::min<std::size_t>(n, INT32_MAX));
        if (size == 0) return;
        std::size_t kept = std::min<std::size_t>(n, static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, reply, kept);
        buffer[kept] = 0;
    });
    return read ? full : -1;
}

}  // namespace vcpb::features
