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

bool display_mode_in_capabilities() {
    p::HANDLE h = monitor::selected_monitor();
    if (!h) return false;
    p::DWORD length = 0;
    if (p::in_force().GetCapabilitiesStringLength(h, &length) == 0) return false;
    // A one-byte block stands in for a zero length, so that an empty reply is
    // not mistaken for a failed allocation.
    auto *buffer = static_cast<char *>(p::in_force().AllocateMemory(length ? length : 1));
    if (!buffer) return false;  // nothing was read: not a success
    bool result = false;
    if (p::in_force().CapabilitiesRequestAndCapabilitiesReply(h, buffer, length) != 0) result = capabilities_rule(buffer, length);
    p::in_force().ReleaseMemory(buffer);
    return result;
}

}  // namespace vcpb::features
