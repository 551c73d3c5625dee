// The KWin desktop source: a script that the source loads into KWin over
// the session bus, which calls back into a name of ours with the active
// window's process whenever another window is activated. Only calls from
// the unique name owning org.kde.KWin count.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "platform/linux/desktop/reported_windows.h"
#include "platform/linux/os/dbus.h"
#include "platform/linux/desktop/source.h"
#include "platform/linux/os/xdg.h"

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
        // mkdtemp makes a fresh folder of mode 0700, also in /tmp.
        std::string runtime = xdg::runtime_folder();
        std::string folder = (runtime.empty() ? std::string("/tmp") : runtime) + "/vcpbridge-kwin-XXXXXX";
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

class KWinSource : public BusDesktopSource {
   public:
    explicit KWinSource(std::unique_ptr<dbus::Bus> bus) : BusDesktopSource(std::move(bus), kKWin) {}

    ~KWinSource() override {
        if (loaded_ && !bus_->lost())
            bus_->call(kKWin, "/Scripting", kScripting, "unloadScript", "s", {std::string(kPluginName)});
        if (!name_.empty() && !bus_->lost()) bus_->release_name(name_);
    }

    // Whether KWin is there with its scripting interface. The script goes
    // in only when the watcher asks for the window in front (focused()),
    // which a look at the door (doctor, the check before a watch) never
    // does: a script of ours already running for another host stays.
    bool start(std::string *why) {
        callback_ = bus_->export_method(
            kKWin, kCallbackPath, kCallbackInterface, "Activated", "ss",
            [this](const dbus::Values &v) {
                reported_ = true;
                keep(std::get<std::string>(v[1]), parse_reported_pid(std::get<std::string>(v[0])));
            },
            why);
        if (!callback_) return false;
        if (!pin_peer()) {
            *why = "KWin is not on the session bus";
            return false;
        }
        if (!bus_->call(kKWin, "/Scripting", kScripting, "isScriptLoaded", "s", {std::string(kPluginName)}, why)) {
            *why = "KWin offers no scripting interface: " + *why;
            return false;
        }
        return true;
    }

    const char *name() const override { return "KWin script"; }
    // Loads the script, then takes its first report, waited for within the
    // call bound; when it is late, it comes as the first event instead.
    Focus focused() override {
        if (!load(&problem_)) {
            failed_ = true;  // a source that cannot tell the window in front is none
            if (problem_.empty()) problem_ = "the script could not be loaded";
            return {};
        }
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

    bool lost() const override { return failed_ || BusDesktopSource::lost(); }
    std::string problem() const override { return failed_ ? problem_ : std::string(); }

   private:
    bool load(std::string *why) {
        // A name of this process's own for the script to call: the script of
        // a host that died calls a name nobody has.
        std::string name = "org.vcpbridge.Focus.p" + std::to_string(getpid());
        if (!bus_->request_name(name, why)) {
            // Asked without queueing: EEXIST is another owner.
            bool taken = why->empty() || *why == strerror(EEXIST);
            *why = "the name " + name + " that our script calls " +
                   (taken ? "is taken by another client" : "cannot be had (" + *why + ")");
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
            *why = "KWin refused the script (" + *why + ")";
            return false;
        }
        loaded_ = true;
        if (id->size() != 1 || !std::holds_alternative<int32_t>((*id)[0]) || std::get<int32_t>((*id)[0]) < 0) {
            *why = "KWin refused the script";
            return false;
        }
        if (bus_->call(kKWin, "/Scripting", kScripting, "start", "", {}, why)) return true;
        *why = "KWin did not start the script (" + *why + ")";
        return false;
    }

   private:
    dbus::Registration callback_;
    std::string name_;
    ScriptFile file_;
    bool loaded_ = false;
    bool reported_ = false;
    bool failed_ = false;
    std::string problem_;
};

}  // namespace

std::unique_ptr<DesktopSource> open_kwin_source(std::string *why) { return open_bus_source<KWinSource>(why); }

}  // namespace vcpb::platform::linux_os
