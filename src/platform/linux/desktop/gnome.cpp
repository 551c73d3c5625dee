// The GNOME Shell desktop source: our Shell extension (data/gnome-shell/)
// signals the focus window's process on the session bus. Only signals from
// the unique name owning org.gnome.Shell count.
#include "platform/linux/desktop/gnome.h"

#include <memory>
#include <string>

#include "platform/linux/desktop/reported_windows.h"
#include "platform/linux/os/dbus.h"
#include "platform/linux/desktop/source.h"

namespace vcpb::platform::linux_os {

namespace {

constexpr const char *kShell = "org.gnome.Shell";
constexpr const char *kFocusPath = "/org/vcpbridge/Focus";
constexpr const char *kFocusInterface = "org.vcpbridge.Focus";

class GnomeSource : public BusDesktopSource {
   public:
    explicit GnomeSource(std::unique_ptr<dbus::Bus> bus) : BusDesktopSource(std::move(bus), kShell) {}

    // Listens, then asks for the window in front: a change between the two
    // is then heard rather than lost.
    bool start(std::string *why) {
        changes_ = bus_->subscribe(
            kShell, kFocusPath, kFocusInterface, "FocusChanged", "is",
            [this](const dbus::Values &v) { keep(std::get<std::string>(v[1]), process_of(v)); },
            why);
        if (!changes_) return false;
        if (!pin_peer()) {
            *why = "GNOME Shell is not on the session bus";
            return false;
        }
        std::string error;
        auto now = bus_->call(kShell, kFocusPath, kFocusInterface, "GetFocus", "", {}, &error);
        if (!now) {
            *why = std::string("the extension ") + kGnomeExtensionUuid + " is not running in GNOME Shell (" + error + ")";
            return false;
        }
        // The same two arguments as the signal's, or no window known.
        if (now->size() == 2 && std::holds_alternative<int32_t>((*now)[0]) &&
            std::holds_alternative<std::string>((*now)[1]))
            keep(std::get<std::string>((*now)[1]), process_of(*now));
        first_ = pending_.value_or(Focus{});
        pending_.reset();
        return true;
    }

    const char *name() const override { return "GNOME Shell extension"; }
    Focus focused() override { return first_; }

   private:
    // (pid, window number): a window of no known process when the pid is
    // not above 0 (the Shell's -1).
    static std::optional<uint32_t> process_of(const dbus::Values &v) {
        int32_t pid = std::get<int32_t>(v[0]);
        return pid > 0 ? parse_reported_pid(std::to_string(pid)) : std::nullopt;
    }

    dbus::Registration changes_;
    Focus first_;
};

}  // namespace

std::unique_ptr<DesktopSource> open_gnome_source(std::string *why) { return open_bus_source<GnomeSource>(why); }

GnomeShellProbe probe_gnome_shell() {
    GnomeShellProbe probe;
    auto opening = dbus::Bus::open(dbus::BusKind::session);
    if (!opening.bus) {
        probe.problem = opening.problem;
        return probe;
    }
    dbus::Bus &bus = *opening.bus;
    auto owner = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                          "s", {std::string(kShell)}, &probe.problem);
    if (!owner) return probe;
    probe.shell_on_bus = true;
    probe.extension_running = bus.call(kShell, kFocusPath, kFocusInterface, "GetFocus", "", {}, &probe.problem).has_value();
    if (probe.extension_running) probe.problem.clear();
    return probe;
}

}  // namespace vcpb::platform::linux_os
