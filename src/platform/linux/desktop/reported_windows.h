// The windows that a script or extension inside the compositor reports
// over D-Bus (KWin, GNOME Shell): each by a key of the compositor's own (a
// UUID, a window number), with the process the compositor took from the
// client's socket. The desktop source hands out its own ids for them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/os/dbus.h"
#include "platform/linux/desktop/source.h"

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

// A desktop source whose part inside the compositor reports over the
// session bus: the bus, the peer it believes (a well-known name, followed
// to its owner), the windows reported, and the last report not yet read.
class BusDesktopSource : public DesktopSource {
   public:
    std::vector<int> fds() const override { return {bus_->fd()}; }
    // What the bus has brought: several reports come down to the last.
    std::optional<Focus> read() override;
    Focus window(uint64_t id) override { return windows_.window(id); }
    // The peer gone or replaced takes what it ran for us with it.
    bool lost() const override { return bus_->lost() || bus_->owner(peer_) != peer_owner_; }

   protected:
    BusDesktopSource(std::unique_ptr<dbus::Bus> bus, const char *peer) : bus_(std::move(bus)), peer_(peer) {}
    // After a registration bound to the peer: its owner now, the one whose
    // loss ends the source; false when it has none.
    bool pin_peer();
    // A report for read(): an empty key for no window.
    void keep(const std::string &key, std::optional<uint32_t> pid);

    std::unique_ptr<dbus::Bus> bus_;
    BusWindows windows_;
    std::optional<Focus> pending_;

   private:
    const char *peer_;
    std::string peer_owner_;
};

// Opens the session bus and starts a source of type S on it (S(bus),
// S::start(why)).
template <typename S>
std::unique_ptr<DesktopSource> open_bus_source(std::string *why) {
    auto opening = dbus::Bus::open(dbus::BusKind::session);
    if (!opening.bus) {
        *why = opening.problem;
        return nullptr;
    }
    auto source = std::make_unique<S>(std::move(opening.bus));
    if (!source->start(why)) return nullptr;
    return source;
}

}  // namespace vcpb::platform::linux_os
