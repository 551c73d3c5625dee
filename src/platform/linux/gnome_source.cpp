// The GNOME Shell desktop source: our Shell extension (data/gnome-shell/)
// signals the focus window's process on the session bus. Only signals from
// the unique name owning org.gnome.Shell count.
#include "platform/linux/gnome_source.h"

#include <memory>
#include <string>

#include "platform/linux/bus_windows.h"
#include "platform/linux/dbus.h"
#include "platform/linux/desktop_source.h"

namespace vcpb::platform::linux_os {

namespace {

constexpr const char *kShell = "org.gnome.Shell";
constexpr const char *kFocusPath = "/org/vcpbridge/Focus";
constexpr const char *kFocusInterface = "org.vcpbridge.Focus";

class GnomeSource : public DesktopSource {
   public:
    explicit GnomeSource(std::unique_ptr<dbus::Bus> bus) : bus_(std::move(bus)) {}

    // Listens, then asks for the window in front: a change between the two
    // is then heard rather than lost.
    bool start(std::string *why) {
        changes_ = bus_->subscribe(
            kShell, kFocusPath, kFocusInterface, "FocusChanged", "is",
            [this](const dbus::Values &v) {
                if (auto f = report(v)) pending_ = f;
            },
            why);
        if (!changes_) return false;
        shell_ = bus_->owner(kShell);
        if (shell_.empty()) {
            *why = "GNOME Shell is not on the session bus";
            return false;
        }
        std::string error;
        auto now = bus_->call(kShell, kFocusPath, kFocusInterface, "GetFocus", "", {}, &error);
        if (!now) {
            *why = std::string("the extension ") + kGnomeExtensionUuid + " is not running in GNOME Shell (" + error + ")";
            return false;
        }
        first_ = report(*now).value_or(Focus{});
        return true;
    }

    const char *name() const override { return "GNOME Shell extension"; }
    std::vector<int> fds() const override { return {bus_->fd()}; }
    Focus focused() override { return first_; }

    std::optional<Focus> read() override {
        if (!lost()) bus_->process();
        std::optional<Focus> f = pending_;
        pending_.reset();
        return f;
    }

    Focus window(uint64_t window) override { return windows_.window(window); }

    // A Shell that went or was replaced (a new login) has no extension of
    // ours running for us.
    bool lost() const override { return bus_->lost() || bus_->owner(kShell) != shell_; }

   private:
    // (pid, window number): no window when the number is empty; a window
    // of no known process when the pid is not above 0.
    std::optional<Focus> report(const dbus::Values &v) {
        if (v.size() != 2 || !std::holds_alternative<int32_t>(v[0]) || !std::holds_alternative<std::string>(v[1]))
            return std::nullopt;
        int32_t pid = std::get<int32_t>(v[0]);
        const std::string &key = std::get<std::string>(v[1]);
        if (key.empty()) return Focus{};
        std::optional<uint32_t> process;
        if (pid > 0) process = parse_reported_pid(std::to_string(pid));
        return windows_.report(key, process);
    }

    std::unique_ptr<dbus::Bus> bus_;
    dbus::Registration changes_;
    std::string shell_;
    BusWindows windows_;
    Focus first_;
    std::optional<Focus> pending_;
};

}  // namespace

std::unique_ptr<DesktopSource> open_gnome_source(std::string *why) {
    auto opening = dbus::Bus::open(dbus::BusKind::session);
    if (!opening.bus) {
        *why = opening.problem;
        return nullptr;
    }
    auto source = std::make_unique<GnomeSource>(std::move(opening.bus));
    if (!source->start(why)) return nullptr;
    return source;
}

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
