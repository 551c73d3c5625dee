// The windows that a script or extension inside the compositor reports
// over D-Bus (KWin, GNOME Shell): each by a key of the compositor's own (a
// UUID, a window number), with the process the compositor took from the
// client's socket. The desktop source hands out its own ids for them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/linux/desktop_source.h"

namespace vcpb::platform::linux_os {

// A process id as a compositor's script writes it: decimal digits only,
// above 0 and within the kernel's limit; nothing for anything else.
std::optional<uint32_t> parse_reported_pid(const std::string &text);

class BusWindows {
   public:
    // Keys longer than this are refused.
    static constexpr std::size_t kMaxKeyBytes = 128;
    // Windows remembered at most; past this the oldest ids name nothing.
    static constexpr std::size_t kMaxWindows = 1024;

    // The focus a report names; nothing for a key that is empty or too long.
    std::optional<Focus> report(const std::string &key, std::optional<uint32_t> pid);
    // What the compositor last said of a window of ours.
    Focus window(uint64_t id) const;

   private:
    std::map<std::string, uint64_t> ids_;
    std::map<uint64_t, std::optional<uint32_t>> pids_;
    uint64_t last_id_ = 0;
};

}  // namespace vcpb::platform::linux_os
