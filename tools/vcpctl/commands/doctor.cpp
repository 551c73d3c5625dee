// The checks read sysfs and talk to the buses through the Linux backend's
// own units, the way the library does, so that what the doctor finds is
// what the library meets.
#include "commands/doctor.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/linux/door.h"
#include "host/linux_desktop.h"
#include "base/failure.h"
#include "commands/command.h"
#include "commands/setups.h"

namespace vcpctl {

namespace {

namespace os = vcpb::platform::linux_os::door;
namespace fs = std::filesystem;

constexpr const char *kUdevRule = "60-vcpbridge-i2c.rules";

// The report under construction, kept in two forms at once: an entry in data["checks"] and a line
// in the text. run_doctor fills one instance from top to bottom, so the order of the calls is the
// order shown.
struct Findings {
    Report report;
    int problems = 0;

    // A failed check is what raises problems, and through it the exit status. Without a fix, the
    // key is left out of the entry rather than written empty. A check reads "i2c-dev: ok, loaded"
    // or "displays: problem: no connector reports a connected display", with the fix on an
    // indented line below.
    void add(const std::string &subject, bool ok, const std::string &finding, const std::string &fix = "") {
        Json entry{{"subject", subject}, {"ok", ok}, {"finding", finding}};
        if (!fix.empty()) entry["fix"] = fix;
        report.data["checks"].push_back(entry);
        if (!report.text.empty()) report.text += "\n";
        report.text += subject + ": " + (ok ? "ok, " : "problem: ") + finding;
        if (!fix.empty()) report.text += "\n  fix: " + fix;
        if (!ok) ++problems;
    }
    // Carries ok as true and leaves problems alone, so a note cannot make the doctor fail. Its
    // text starts with a line break unconditionally, which relies on an add() having come first,
    // as the display adapters check does in run_doctor.
    void note(const std::string &subject, const std::string &finding) {
        report.data["checks"].push_back({{"subject", subject}, {"ok", true}, {"finding", finding}, {"note", true}});
        report.text += "\n" + subject + ": note: " + finding;
    }
};

// The effective user is the one whose rights decide whether a bus opens. Without a passwd entry
// the literal $USER goes into the command, for the shell to fill in when it is pasted.
std::string user_name() {
    if (const passwd *pw = ::getpwuid(::geteuid())) return pw->pw_name;
    return "$USER";
}

bool i2c_dev_loaded() {
    std::error_code e;
    if (fs::exists("/sys/module/i2c_dev", e)) return true;
    // Built into the kernel: then its class exists with the buses in it.
    return fs::exists("/sys/class/i2c-dev", e) && !fs::is_empty("/sys/class/i2c-dev", e);
}

// The fix for buses this user may not open.
std::string permission_fix(const std::vector<std::string> &nodes) {
    std::string list;
    for (auto &n : nodes) list += " " + n;
    return "install the udev rule data/udev/" + std::string(kUdevRule) + " (sudo install -m 644 data/udev/" +
           kUdevRule + " /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger " +
           "--subsystem-match=i2c-dev), or for this session: sudo setfacl -m u:" + user_name() + ":rw" + list;
}

bool denied(int error) { return error == EACCES || error == EPERM; }

// Shared by the two places where check_display meets a held lock: while looking for a bus by EDID,
// and while talking to the one chosen. The patience is cut to whole seconds, so 2500 ms would read
// as 2 s.
void add_busy(Findings &f, const std::string &subject, const std::string &node) {
    f.add(subject, false,
          node + " is busy: another process has held its lock for over " +
              std::to_string(os::i2c::kLockPatienceMs / 1000) + " s without ending an exchange",
          "find it with: fuser -v " + node + "; a tool stopped with Ctrl+Z keeps the bus until it is resumed (fg) "
          "or ended");
}

std::string source_text(os::sysfs::BusSource s) {
    switch (s) {
        case os::sysfs::BusSource::ddc_link: return "the connector's ddc link";
        case os::sysfs::BusSource::child_adapter: return "the connector's own adapter";
        case os::sysfs::BusSource::edid_match: return "its EDID read on the card's buses";
        case os::sysfs::BusSource::none: break;
    }
    return "?";
}

// Adds exactly one finding per display and returns at the first obstacle, since each later step
// needs the one before: a bus must be chosen, then opened, then answer. A working display may get
// a note on top.
void check_display(Findings &f, const os::Snapshot &s, const os::Display &d) {
    const std::string &name = d.connector.name;
    auto choice = os::choose_ddc_bus(s, d);
    std::optional<unsigned> bus = choice.bus;
    // Ambiguity is dealt with first: either other connectors show this EDID, or more than one bus
    // answers with it. Guessing could send a setting to the wrong monitor.
    if (!bus && (!choice.same_edid.empty() || choice.matching.size() > 1)) {
        std::string why;
        // With card0-DP-2 in same_edid and buses 4 and 7 in matching, why becomes "card0-DP-2
        // shows the same EDID; " followed by the two device paths and " both answer with it".
        // Either half may be missing, hence the tests for an empty why before a separator or a
        // verb goes in.
        for (auto &other : choice.same_edid) why += (why.empty() ? "" : ", ") + other;
        if (!why.empty()) why += " show" + std::string(choice.same_edid.size() == 1 ? "s" : "") + " the same EDID";
        if (choice.matching.size() > 1) {
            std::string buses;
            for (unsigned b : choice.matching) buses += (buses.empty() ? "" : ", ") + os::sysfs::device_path(b);
            why += (why.empty() ? "" : "; ") + buses + (choice.matching.size() == 2 ? " both" : " all") +
                   " answer with it";
        }
        f.add(name, false,
              "no DDC channel: the kernel links no I2C bus to this connector, and its bus cannot be told by its "
              "EDID (" + why + "), so none is used rather than another monitor's",
              "connect one of the identical monitors to another display adapter, or to an output whose "
              "connector the kernel links to its bus; until then, use the monitors' own menus");
        return;
    }
    if (!bus) {
        // Buses that could not be asked for their EDID may hold the one.
        std::vector<std::string> closed;
        // Only refusals are collected, because permission_fix helps with nothing else; other open
        // errors leave the list as it is.
        for (auto &[b, error] : choice.unopened)
            if (denied(error)) closed.push_back(os::sysfs::device_path(b));
        if (!choice.busy.empty()) {
            add_busy(f, name, os::sysfs::device_path(choice.busy.front()));
            return;
        }
        if (!closed.empty()) {
            std::string list;
            for (auto &n : closed) list += (list.empty() ? "" : ", ") + n;
            f.add(name, false,
                  "no permission to open " + list + ": the kernel links no I2C bus to this connector, and its bus "
                  "is found by reading the EDID on each bus of " + s.cards[d.card].name,
                  permission_fix(closed));
            return;
        }
        // In card0-eDP-1 the first '-' is at 5, and the rest from 6 is eDP-1. When a name has no
        // '-', find gives npos, and npos + 1 wraps to 0, so the whole name is kept.
        std::string connector = name.substr(name.find('-') + 1);  // eDP-1 of card0-eDP-1
        bool panel = os::internal_panel_name(connector);
        f.add(name, false,
              "no DDC channel: the kernel links no I2C bus to this connector and no bus of " +
                  s.cards[d.card].name + " carries its EDID" +
                  (panel ? " (an internal panel, which has no DDC/CI)" : ""),
              panel ? "none over DDC/CI; an internal panel's brightness is under /sys/class/backlight"
                    : "connect the display directly (not through a hub or dock), or use another output");
        return;
    }
    std::string node = os::sysfs::device_path(*bus);
    std::string via = source_text(choice.source);
    std::string adapter = os::sysfs::adapter_name(*bus);
    bool nvidia = adapter.find("NVIDIA") != std::string::npos || s.cards[d.card].driver == "nvidia";

    os::Channel channel(*bus);
    if (!channel.open()) {
        int e = channel.open_error();
        if (denied(e)) {
            f.add(name, false, "no permission to open " + node, permission_fix({node}));
        } else if (e == ENOENT) {
            f.add(name, false, node + " does not exist", "sudo modprobe i2c-dev");
        } else {
            f.add(name, false, "cannot open " + node + ": " + channel.last_failure());
        }
        return;
    }
    os::Channel::Value v;
    // The brightness code serves as the probe. It is a read, so the check changes no setting, and
    // any outcome but failed counts as an answer; the value itself goes unused.
    auto outcome = channel.get_vcp(0x10, &v);
    bool refused_rdwr = !channel.device().uses_rdwr();
    // Asked before silence is reported: when the lock was not obtained, nothing has been learned
    // about the monitor, and advice on its menu would mislead.
    if (outcome == os::Channel::Outcome::failed && channel.busy()) {
        add_busy(f, name, node);
        return;
    }
    if (outcome == os::Channel::Outcome::failed) {
        const char *nvidia_fix = "turn DDC/CI on in the monitor's menu; with NVIDIA's driver, the module options "
                                 "NVreg_RegistryDwords=RMUseSwI2c=0x01;RMI2cSpeed=100 help on many cards";
        if (refused_rdwr)
            f.add(name, false,
                  "nothing answers at 0x37 on " + node + " (" + channel.last_failure() +
                      "); its driver refuses I2C_RDWR, as NVIDIA's proprietary one does, and plain read()/write() " +
                      "got no answer either",
                  nvidia_fix);
        else if (nvidia)
            f.add(name, false,
                  "nothing answers at 0x37 on " + node + " (" + channel.last_failure() + "), an NVIDIA adapter's bus",
                  nvidia_fix);
        else
            f.add(name, false, "nothing answers at 0x37 on " + node + " (" + channel.last_failure() + ")",
                  "turn DDC/CI on in the monitor's on-screen menu; a dock, KVM switch or adapter may strip it: "
                  "connect the monitor directly");
        return;
    }
    f.add(name, true, "DDC/CI answers on " + node + ", found through " + via);
    if (refused_rdwr)
        f.note(name, "the driver of " + node + " refuses I2C_RDWR (as NVIDIA's proprietary driver does); " +
                         "read() and write() are used instead");
}

// What a program printed on standard output, and its exit status; nothing
// when it could not be started (not on PATH) or did not end in time.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs argv[0], looked up on PATH, with both outputs captured and standard input from /dev/null,
// so that it cannot wait for the terminal. argv is taken by value because posix_spawnp wants
// writable char pointers, which here point into these strings.
std::optional<ProgramRun> run_program(std::vector<std::string> argv) {
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends themselves out of the started program; the copies that dup2
    // makes onto 1 and 2 do not carry the flag and survive the exec.
    if (::pipe2(out, O_CLOEXEC)) return std::nullopt;
    if (::pipe2(err, O_CLOEXEC)) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int started = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's copies of the write ends are closed right after this: while they stayed open,
    // the pipes would not come to an end when the program exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    ProgramRun r;
    // A user manager that does not answer must not hang the doctor.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = started == 0 ? 2 : 0;
    // Both pipes are polled together, since reading one to its end first could stall a program
    // that fills the other. The time left is worked out anew each round, so interruptions do not
    // stretch the ten seconds.
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        for (auto &f : fds) {
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[512];
            ssize_t got = ::read(f.fd, buffer, sizeof buffer);
            if (got > 0) {
                (&f == &fds[0] ? r.out : r.err).append(buffer, static_cast<std::size_t>(got));
            } else {
                // poll passes over a negative descriptor, so a finished pipe is not reported
                // again. The real number remains in out or err, from which it is closed below.
                f.fd = -1;
                --open;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    if (started != 0) return std::nullopt;
    // Pipes still open here mean that the deadline passed. Killing first makes the wait below end,
    // and the wait leaves no zombie behind.
    if (open > 0) ::kill(pid, SIGKILL);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (open > 0 || !WIFEXITED(wstatus)) return std::nullopt;
    r.status = WEXITSTATUS(wstatus);
    return r;
}

std::string first_line(const std::string &text) {
    auto end = text.find('\n');
    return text.substr(0, end);
}

// Whether the session service runs on the session bus (and as which
// process), and how its systemd user unit stands: a note, since nobody
// needs it to.
std::string service_on_the_bus() {
    constexpr const char *name = "org.vcpbridge.Displays1";
    auto opening = os::dbus::Bus::open(os::dbus::BusKind::session);
    if (!opening.bus) return std::string("cannot tell whether ") + name + " runs: no session bus (" + opening.problem + ")";
    auto &bus = *opening.bus;
    std::string why;
    // The question goes to the bus daemon, not to the service: a call to the name itself could
    // start the service and so change what is being looked at.
    auto owner = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner", "s",
                          {std::string(name)}, &why);
    if (!owner || owner->size() != 1 || !std::holds_alternative<std::string>((*owner)[0]))
        return std::string(name) + " does not run on the session bus (a client's first call starts it, through its "
                                   "activation file where that is installed)";
    std::string unique = std::get<std::string>((*owner)[0]);
    // Asked by the unique name, which belongs to one connection, so the process is that of the
    // owner just found even if the well-known name changes hands. Without an answer the process is
    // left out of the text.
    auto pid = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", "s", {unique});
    std::string process = pid && pid->size() == 1 && std::holds_alternative<uint32_t>((*pid)[0])
                              ? ", process " + std::to_string(std::get<uint32_t>((*pid)[0]))
                              : std::string();
    return std::string(name) + " runs on the session bus (" + unique + process + ")";
}

// Each way out adds one note and no problem, with the session bus's view in front of systemd's.
void check_session_service(Findings &f) {
    const std::string unit = "vcpctl-serve.service", subject = "session service";
    std::string said = service_on_the_bus() + "; ";
    auto enabled = run_program({"systemctl", "--user", "is-enabled", unit});
    if (!enabled) {
        f.note(subject, said + "cannot tell whether " + unit + " is enabled or running: no systemctl here");
        return;
    }
    // The printed word is used, not the exit status: systemctl is-enabled exits with non-zero for
    // a disabled unit too, though it has answered.
    std::string state = first_line(enabled->out);
    if (state.empty()) {
        f.note(subject, said + unit + " is not installed" +
                            (enabled->err.empty() ? std::string() : " (" + first_line(enabled->err) + ")"));
        return;
    }
    said += unit + " is " + state;
    if (state != "enabled")
        said += " (systemctl --user enable --now " + unit + " starts it now and at every login)";
    auto active = run_program({"systemctl", "--user", "is-active", unit});
    std::string running = active ? first_line(active->out) : "";
    if (running.empty())
        said += "; cannot tell whether it runs: no user service manager answers" +
                (active && !active->err.empty() ? " (" + first_line(active->err) + ")" : std::string());
    else
        said += ", and " + running + (running == "failed" ? " (journalctl --user -u " + unit + " says why)" : "");
    f.note(subject, said);
}

}  // namespace

// Works from the hardware up: adapters, the i2c-dev module, displays, hold files, desktop, session
// service. A missing lower layer drops the display checks that rest on it, while the last three
// run regardless.
Report run_doctor() {
    Findings f;
    f.report.data["checks"] = Json::array();
    if (!os::sysfs::has_drm()) {
        f.add("display adapters", false, "no DRM device: /sys/class/drm has no card",
              "load the kernel driver of the display adapter (amdgpu, i915, nouveau, or nvidia-drm with "
              "modeset=1); a virtual machine or a container may have none");
    } else {
        // One snapshot serves all the displays: d.card is an index into its cards, so a display
        // must be checked against the snapshot it came from.
        os::Snapshot s = os::read_snapshot();
        std::string cards;
        for (auto &c : s.cards) cards += (cards.empty() ? "" : ", ") + c.name + (c.driver.empty() ? "" : " (" + c.driver + ")");
        f.add("display adapters", true, cards);
        bool loaded = i2c_dev_loaded();
        if (!loaded)
            f.add("i2c-dev", false, "the i2c-dev module is not loaded, so there is no /dev/i2c-*",
                  "sudo modprobe i2c-dev; to load it at every boot: echo i2c-dev | sudo tee "
                  "/etc/modules-load.d/i2c-dev.conf");
        else
            f.add("i2c-dev", true, "loaded");
        if (s.displays.empty()) f.add("displays", false, "no connector reports a connected display",
                                      "check the cable and that the display is on");
        // Without the module there are no bus nodes, and each display would repeat the one problem
        // already reported.
        if (loaded)
            for (auto &d : s.displays) check_display(f, s, d);
    }
    // The hold after a write binds the next process only through a folder
    // of the user's own; the fallback works, but whatever stood in the way
    // should go.
    if (os::HoldFolder hold = os::choose_hold_folder(); !hold.refused.empty())
        f.add("hold files", false, hold.note(),
              "remove the folder that is not yours and private (another user's needs root), or log in through a "
              "session manager that gives XDG_RUNTIME_DIR a private folder of yours");
    for (auto &c : desktop_checks()) {
        if (c.note) f.note(c.subject, c.finding);
        else f.add(c.subject, c.ok, c.finding, c.fix);
    }
    check_session_service(f);
    f.report.data["problems"] = f.problems;
    f.report.text += "\n" + (f.problems ? std::to_string(f.problems) + " problem(s) found" : std::string("no problems found"));
    return f.report;
}

// The doctor registers no options, hence the unnamed app. Both lambdas hold the context by
// reference, so it has to outlive the returned Check and the Run made from it.
Check setup_doctor(CLI::App &, Context &context) {
    return [&context] {
        return Run([&context] {
            Report r = run_doctor();
            context.print_wrapped(r);
            return r.data["problems"].get<int>() ? static_cast<int>(Exit::failed) : 0;
        });
    };
}

}  // namespace vcpctl
