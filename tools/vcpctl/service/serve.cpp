/*
 * Runs the session service from its first checks to its final report, on one event loop. serve()
 * builds the service and its rules, discovers the monitors, puts the objects on the bus and only
 * then takes the bus names. While the loop runs, the bus connection, the library's system events,
 * the stop pipe and the clock timer each wake it, and their handlers call into the service or stop
 * the loop. Log listens to the service and turns its events into reports.
 */
#include "service/serve.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/failure.h"
#include "base/output.h"
#include "base/text.h"
#include "host/linux_desktop.h"
#include "platform/linux/door.h"
#include "readers/capabilities_parser.h"
#include "service/compatible_interface.h"
#include "service/displays_interface.h"
#include "service/loop.h"
#include "service/profile_rules.h"
#include "service/service.h"
#include "rules/service_rules.h"
#include "vcpbridge_events.h"

namespace vcpctl {

namespace dbus = vcpb::platform::linux_os::door::dbus;
using namespace service;

namespace {

// SIGINT and SIGTERM end the loop through a pipe it watches.
int g_stop[2] = {-1, -1};

// Does no more than write(), which a signal handler may call. errno is put back because the signal
// can land between a failed call and the code that reads its errno. The pipe does not block, so a
// full one cannot hang the handler, and a byte already waiting stops the loop just as well.
void on_stop(int) {
    int saved = errno;
    char c = 0;
    (void)!write(g_stop[1], &c, 1);
    errno = saved;
}

// Owns the stop pipe and both signal handlers for as long as serve() runs. The pipe is made before
// the handlers are installed, so on_stop() has a descriptor to write to from its first call.
struct StopSignals {
    struct sigaction before_int {}, before_term {};
    StopSignals() {
        if (pipe2(g_stop, O_CLOEXEC | O_NONBLOCK) != 0) failed(std::string("no pipe: ") + std::strerror(errno));
        struct sigaction action {};
        action.sa_handler = on_stop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &before_int);
        sigaction(SIGTERM, &action, &before_term);
    }
    ~StopSignals() {
        // The earlier handlers return before the pipe closes; otherwise a late signal would write
        // to a closed descriptor, or to another file that was given its number.
        sigaction(SIGINT, &before_int, nullptr);
        sigaction(SIGTERM, &before_term, nullptr);
        for (int &fd : g_stop) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
};

// The wall clock set by hand, by NTP or for another time zone: a
// CLOCK_REALTIME timer far ahead that the kernel cancels when the clock
// jumps. Quiet otherwise.
class ClockWatch {
   public:
    // The watch callback holds this object's address, so a ClockWatch has to stay where it was
    // built until its destructor unwatches the descriptor.
    explicit ClockWatch(Loop &loop, std::function<void()> changed)
        : loop_(loop), fd_(timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)), changed_(std::move(changed)) {
        arm();
        loop_.watch(fd_, [this] {
            uint64_t expirations = 0;
            // A clock change shows up as a read that fails with ECANCELED. An ordinary expiration
            // reads successfully and is passed over without a call to changed_.
            if (read(fd_, &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
                arm();
                changed_();
            }
        });
    }
    ~ClockWatch() {
        // Unwatched while still open, so that the loop never holds a descriptor number that is
        // closed or reused.
        loop_.unwatch(fd_);
        if (fd_ >= 0) close(fd_);
    }

   private:
    void arm() {
        itimerspec far{};
        far.it_value.tv_sec = 0x7fffffff;  // 2038: never, in a session
        // The cancel flag takes effect only together with an absolute time on CLOCK_REALTIME, so
        // the two flags belong together.
        timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr);
    }
    Loop &loop_;
    int fd_;
    std::function<void()> changed_;
};

// What the service does, for its log: one report per event.
class Log : public Listener {
   public:
    explicit Log(const std::function<void(const Report &)> &emit) : emit_(emit) {}
    void added(Served &m) override {
        event("monitor-added", m, "monitor added: " + label(m) + (m.info.bus ? "" : " (no DDC bus)"));
    }
    void removed(Served &m) override { event("monitor-removed", m, "monitor removed: " + label(m)); }
    void online_changed(Served &m) override {
        event(m.online() ? "online" : "offline", m,
              label(m) + (m.online() ? ": DDC/CI answers" : ": DDC/CI does not answer"));
    }
    void display_mode_switched(Served &m, uint16_t mode, const std::string &application) override {
        // The text gets the application's name through printable_text(), as it may end up on a
        // terminal; the data field keeps the name as it came.
        Report r = report("display-mode", m, label(m) + ": display mode " + std::to_string(mode) + " for " +
                                                 caps::printable_text(application));
        r.data["display_mode"] = mode;
        r.data["application"] = application;
        emit_(r);
    }
    void woke(Served &m) override { event("woke", m, "woke: " + label(m) + " gets its values back where it lost them"); }

   private:
    static std::string label(const Served &m) {
        return m.info.connector + " (" + caps::printable_text(m.info.description) + ", " + m.info.id + ")";
    }
    static Report report(const char *event, const Served &m, std::string text) {
        Report r;
        r.data["event"] = event;
        r.data["monitor"] = m.info.id;
        r.data["display"] = m.info.connector;
        r.text = std::move(text);
        return r;
    }
    void event(const char *name, const Served &m, std::string text) { emit_(report(name, m, std::move(text))); }
    // A reference, not a copy: the function given to the constructor has to outlive the Log. In
    // serve(), emit is declared before log for that reason.
    const std::function<void(const Report &)> &emit_;
};

// A line on standard error, which a service started by the bus may not have.
void say(const std::string &line) {
    try {
        write_err("vcpctl serve: " + line + "\n");
    } catch (const Error &) {
    }
}

}  // namespace

// Builds the path without looking whether the file exists. Only absolute directories count: a
// relative XDG_CONFIG_HOME is passed over in favour of HOME, and with neither usable the result is
// empty.
std::string default_profiles_file() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/vcpbridge/profiles.json";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/vcpbridge/profiles.json";
    return {};
}

// Blocks until a stop signal or the loss of the session bus, returning 0 for the first and
// Exit::failed for the second. A startup step that cannot be done without ends in failed(), while
// missing extras such as the foreground hook or the rule file are only said.
int serve(const ServeOptions &options, const std::function<void(const Report &)> &print) {
    // A service started by the bus may have no one reading its output (the
    // bus's own went away): it goes on serving, and stops saying anything.
    bool can_say = true;
    std::function<void(const Report &)> emit = [&](const Report &r) {
        if (!can_say) return;
        try {
            print(r);
        } catch (const Error &) {
            // The first report that cannot be printed silences all later ones.
            can_say = false;
        }
    };
    auto opening = dbus::Server::open_session();
    if (!opening.server) failed("no session bus to serve on: " + opening.problem);
    dbus::Server &server = *opening.server;
    // Refused before anything is taken: a second service would fight the
    // first over the monitors, and the peer's own service would lose its
    // clients to us without being told.
    std::string owner = server.owner_of(kBusName);
    if (!owner.empty()) failed(std::string("another process already serves ") + kBusName + " (" + owner + ")");
    if (options.compatible) {
        std::string peer = server.owner_of(kCompatibleBusName);
        if (!peer.empty())
            failed(std::string("--ddcutil-compatible: another process owns ") + kCompatibleBusName + " (" + peer +
                   "); stop it first");
    }

    // Locals are destroyed in reverse order, so the signal handlers outlast the loop, and the loop
    // outlasts the service and the clock watch that use it. Keep this order when adding a local.
    StopSignals stop_signals;
    Loop loop;
    Service service(loop, options.values_file);
    Log log(emit);
    // Added before the first refresh(), so that monitors already connected at start are reported
    // as added too.
    service.add_listener(&log);
    if (!service.kept_values_problem().empty())
        say(caps::printable_text(service.kept_values_problem()));
    bool hooked = false;
    bool rules = false;
    if (options.profiles) {
        // The option wins over the table's own default, and 0 stands in when neither is given: no
        // option and 3 in the file gives 3.
        uint32_t default_mode = options.default_mode.value_or(options.profiles->default_mode.value_or(0));
        service.add_rules(std::make_unique<ProfileRules>(*options.profiles, default_mode, options.selector));
        rules = true;
    }
    if (options.rules_file) {
        std::string why;
        if (auto rule_file = vcpctl::rules::make_service_rules(*options.rules_file, &why)) {
            // Added after the profile table, which matters in Service::bring_back(): where both
            // want a value for one code, the engine added later wins.
            service.add_rules(std::move(rule_file));
            rules = true;
        } else {
            say("the rule file " + caps::printable_text(*options.rules_file) + " is not used: " +
                caps::printable_text(why));
        }
    }
    if (rules) {
        std::string why;
        // Asked for only when there are rules. While hooked is false, the foreground application
        // is never queried.
        hooked = install_foreground_hook(&why);
        if (!hooked)
            say("no rule follows the application in front: no desktop tells the window in front (" +
                caps::printable_text(why) + ")");
    }

    // The library's descriptor: hot-plugs, wakes, the desktop's foreground.
    std::vector<int> changes;
    if (vcpb_events_fd() < 0) failed(std::string("the event loop cannot be set up: ") + std::strerror(errno));
    // The callback only collects the changes; the after_dispatch handler below acts on them once
    // the library's dispatch is done. The vector travels through the void pointer because a lambda
    // passed as a C function pointer cannot capture.
    int heard = vcpb_events_on_system_change(
        [](int change, void *into) { static_cast<std::vector<int> *>(into)->push_back(change); }, &changes);
    // Said once: a service that misses these keeps old monitors and values.
    if (!(heard & VCPB_DISPLAYS_CHANGED))
        say("monitors plugged and unplugged are not heard here (no udev monitor)");
    if (!(heard & VCPB_SYSTEM_WOKE))
        say("waking from sleep is not heard here (" +
            caps::printable_text(vcpb::platform::linux_os::door::sleep_watch_problem()) +
            "): values come back after a replug only");
    // Declared after changes, and so destroyed before it: the library must let go of the vector's
    // address before the vector is gone. It also covers the startup failures below.
    struct Unlisten {
        ~Unlisten() {
            vcpb_events_on_system_change(nullptr, nullptr);
            remove_foreground_hook();
        }
    } unlisten;

    // The first discovery comes before the interfaces start, so that they find the monitors
    // already in the service.
    service.refresh();
    DisplaysInterface ours(server, service);
    std::unique_ptr<CompatibleInterface> compatible;
    std::string why;
    if (!ours.start(&why)) failed("the service's objects cannot be put on the bus: " + why);
    if (options.compatible) {
        compatible = std::make_unique<CompatibleInterface>(server, service);
        if (!compatible->start(&why)) failed("the compatible interface cannot be put on the bus: " + why);
    }
    // The names last: a client started by activation finds the objects.
    if (!server.own_name(kBusName, &why)) failed(std::string("the name ") + kBusName + " cannot be had: " + why);
    if (compatible) {
        if (!server.own_name(kCompatibleBusName, &why))
            failed(std::string("the name ") + kCompatibleBusName + " cannot be had: " + why);
        // Called once both names are owned.
        compatible->initialized();
    }

    Report start;
    start.data["event"] = "serving";
    start.data["bus_name"] = kBusName;
    start.data["monitors"] = service.monitors().size();
    start.data["compatible"] = options.compatible;
    start.data["profiles"] = options.profiles ? options.profiles->profiles.size() : 0;
    if (options.rules_file) start.data["rules"] = *options.rules_file;
    start.text = "serving " + std::to_string(service.monitors().size()) + " monitor(s) on the session bus as " +
                 kBusName + (options.compatible ? std::string(" and ") + kCompatibleBusName : "") +
                 (options.profiles ? "; " + std::to_string(options.profiles->profiles.size()) + " profile(s)" : "");
    emit(start);

    int status = 0;
    std::string lost;
    loop.watch(server.fd(), [&] {
        if (server.process() < 0) {
            // Kept for after the loop, so that the service shuts down before the loss is said.
            lost = "the session bus went away";
            status = static_cast<int>(Exit::failed);
            loop.stop();
        }
    });
    // The library's dispatch tells its own sources' news first: hot-plugs
    // and wakes to the callback above, the foreground as its count.
    loop.after_dispatch([&](int delivered) {
        // Taken out before it is handled, so that a change reported during refresh() or woke()
        // lands in the emptied vector, not in the one being walked.
        auto told = std::move(changes);
        changes.clear();
        for (int change : told) {
            if (change == VCPB_DISPLAYS_CHANGED) service.refresh();
            if (change == VCPB_SYSTEM_WOKE) service.woke();
        }
        if (delivered > 0 && hooked) service.foreground_changed(foreground_application());
    });
    loop.watch(g_stop[0], [&] { loop.stop(); });
    ClockWatch clock(loop, [&] { service.clock_changed(); });
    // Told once up front; otherwise the rules would hear of no application until the first switch
    // of windows.
    if (hooked) service.foreground_changed(foreground_application());

    loop.run();
    // Called here, ahead of the destructor, so that values are saved and buses released before
    // "stopped" is reported.
    service.shut_down();
    if (!lost.empty()) say(lost);
    Report end;
    end.data["event"] = "stopped";
    end.text = "stopped";
    emit(end);
    return status;
}

}  // namespace vcpctl
