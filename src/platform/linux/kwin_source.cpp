// The KWin desktop source: a script that the source loads into KWin over
// the session bus, which calls back into a name of ours with the active
// window's process whenever another window is activated. Only calls from
// the unique name owning org.kde.KWin count.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/linux/bus_windows.h"
#include "platform/linux/dbus.h"
#include "platform/linux/desktop_source.h"

namespace vcpb::platform::linux_os {

namespace {

constexpr const char *kKWin = "org.kde.KWin";
constexpr const char *kScripting = "org.kde.kwin.Scripting";
// One per session: a script left by a host that died is unloaded by the
// next one before it loads its own, so there is never a second.
constexpr const char *kPluginName = "vcpbridge_focus";
constexpr const char *kCallbackPath = "/org/vcpbridge/Focus";
constexpr const char *kCallbackInterface = "org.vcpbridge.Focus";

// KWin 5.27 calls the active window a client (clientActivated,
// activeClient); Plasma 6 a window (windowActivated, activeWindow). Between
// two windows KWin reports none, which is passed over; the first report,
// of the window active as the script starts, is made even when there is
// none. The process id goes as text: how a script number crosses to D-Bus
// differs between KWin's script engines.
constexpr const char *kScriptTemplate = R"js(// Reports the active window's process to the program that loaded this script.
(function () {
    function report(window) {
        callDBus("@NAME@", "@PATH@", "@INTERFACE@", "Activated",
                 window ? String(window.pid) : "", window ? String(window.internalId) : "");
    }
    function activated(window) {
        if (window) report(window);
    }
    if (workspace.windowActivated !== undefined) {
        workspace.windowActivated.connect(activated);
        report(workspace.activeWindow);
    } else {
        workspace.clientActivated.connect(activated);
        report(workspace.activeClient);
    }
})();
)js";

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The script in a private folder of its own (KWin reads it by path, after
// start() has returned); removed with the source.
class ScriptFile {
   public:
    bool write(const std::string &text, std::string *why) {
        const char *runtime = getenv("XDG_RUNTIME_DIR");
        std::string folder = std::string(runtime && *runtime ? runtime : "/tmp") + "/vcpbridge-kwin-XXXXXX";
        if (!mkdtemp(folder.data())) {
            *why = "no folder for the KWin script: " + folder;
            return false;
        }
        folder_ = folder;
        path_ = folder_ + "/focus.js";
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) close(fd);
        if (!ok) *why = "the KWin script could not be written to " + path_;
        return ok;
    }
    const std::string &path() const { return path_; }
    ~ScriptFile() {
        if (!path_.empty()) unlink(path_.c_str());
        if (!folder_.empty()) rmdir(folder_.c_str());
    }

   private:
    std::string folder_, path_;
};

class KWinSource : public DesktopSource {
   public:
    explicit KWinSource(std::unique_ptr<dbus::Bus> bus) : bus_(std::move(bus)) {}

    ~KWinSource() override {
        if (loaded_ && !bus_->lost())
            bus_->call(kKWin, "/Scripting", kScripting, "unloadScript", "s", {std::string(kPluginName)});
        if (!name_.empty() && !bus_->lost()) bus_->release_name(name_);
    }

    bool start(std::string *why) {
        callback_ = bus_->export_method(
            kKWin, kCallbackPath, kCallbackInterface, "Activated", "ss",
            [this](const dbus::Values &v) {
                const std::string &key = std::get<std::string>(v[1]);
                reported_ = true;
                if (key.empty()) {
                    pending_ = Focus{};  // no window is active
                } else if (auto f = windows_.report(key, parse_reported_pid(std::get<std::string>(v[0])))) {
                    pending_ = f;
                }
            },
            why);
        if (!callback_) return false;
        kwin_ = bus_->owner(kKWin);
        if (kwin_.empty()) {
            *why = "KWin is not on the session bus";
            return false;
        }
        // A name of this process's own for the script to call: the script of
        // a host that died calls a name nobody has.
        std::string name = "org.vcpbridge.Focus.p" + std::to_string(getpid());
        if (!bus_->request_name(name, why)) {
            if (why->empty()) *why = name + " is taken";
            return false;
        }
        name_ = name;
        std::string script = replace_all(kScriptTemplate, "@NAME@", name_);
        script = replace_all(script, "@PATH@", kCallbackPath);
        script = replace_all(script, "@INTERFACE@", kCallbackInterface);
        if (!file_.write(script, why)) return false;
        bus_->call(kKWin, "/Scripting", kScripting, "unloadScript", "s", {std::string(kPluginName)});
        auto id = bus_->call(kKWin, "/Scripting", kScripting, "loadScript", "ss",
                             {file_.path(), std::string(kPluginName)}, why);
        if (!id) {
            *why = "KWin did not load the script: " + *why;
            return false;
        }
        loaded_ = true;
        if (id->size() != 1 || !std::holds_alternative<int32_t>((*id)[0]) || std::get<int32_t>((*id)[0]) < 0) {
            *why = "KWin refused the script";
            return false;
        }
        if (!bus_->call(kKWin, "/Scripting", kScripting, "start", "", {}, why)) {
            *why = "KWin did not start the script: " + *why;
            return false;
        }
        return true;
    }

    const char *name() const override { return "KWin script"; }
    std::vector<int> fds() const override { return {bus_->fd()}; }
    // The script's first report, waited for within the call bound; when it
    // is late, it comes as the first event instead.
    Focus focused() override {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dbus::kDefaultCallTimeoutMs);
        while (!reported_ && !lost()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{bus_->fd(), POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            bus_->process();
        }
        Focus f = pending_.value_or(Focus{});
        pending_.reset();
        return f;
    }

    std::optional<Focus> read() override {
        if (!lost()) bus_->process();
        std::optional<Focus> f = pending_;
        pending_.reset();
        return f;
    }

    Focus window(uint64_t window) override { return windows_.window(window); }

    // KWin gone or replaced takes our script with it.
    bool lost() const override { return bus_->lost() || bus_->owner(kKWin) != kwin_; }

   private:
    std::unique_ptr<dbus::Bus> bus_;
    dbus::Registration callback_;
    std::string kwin_;  // the unique name of the KWin that runs our script
    std::string name_;
    ScriptFile file_;
    bool loaded_ = false;
    BusWindows windows_;
    std::optional<Focus> pending_;
    bool reported_ = false;
};

}  // namespace

std::unique_ptr<DesktopSource> open_kwin_source(std::string *why) {
    auto opening = dbus::Bus::open(dbus::BusKind::session);
    if (!opening.bus) {
        *why = opening.problem;
        return nullptr;
    }
    auto source = std::make_unique<KWinSource>(std::move(opening.bus));
    if (!source->start(why)) return nullptr;
    return source;
}

}  // namespace vcpb::platform::linux_os
