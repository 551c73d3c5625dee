/*
 * Turns what the desktop reports into DesktopEvents. prepare_message_loop installs the stop
 * handlers, and run_message_loop then polls the stop pipe and the library's event descriptor,
 * passes what it hears to after_event, and takes the handlers down on its way out. The service
 * hook is a separate path for a caller with its own loop: it shares foreground_event but neither
 * the pipe nor the message loop. desktop_checks stands apart from both and words one desktop
 * report as findings.
 */
#include "host/linux_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/failure.h"
#include "host/gnome_extension.h"
#include "host/native.h"
#include "base/output.h"
#include "platform/backends.h"
#include "platform/linux/door.h"
#include "base/text.h"
#include "vcpbridge_events.h"

namespace vcpctl {

namespace p = vcpb::platform;
namespace os = vcpb::platform::linux_os::door;

namespace {

// The foreground window's application, asked of the platform as the
// library's own handler asks it.
host::DesktopEvent foreground_event() {
    const p::Platform &linux_os = p::linux_platform;
    host::DesktopEvent e;
    e.event = "foreground";
    p::HWND window = linux_os.GetForegroundWindow();
    p::DWORD pid = 0;
    // From here on an early return still gives a "foreground" event, with an empty application:
    // the change is told even when nobody can be named for it.
    if (!window || !linux_os.GetWindowThreadProcessId(window, &pid) || !pid) return e;
    // Set before the process is opened, so that it holds even when the open fails and the
    // application stays empty.
    e.own_window = pid == static_cast<p::DWORD>(getpid());
    p::HANDLE process = linux_os.OpenProcess(p::PROCESS_QUERY_INFORMATION | p::PROCESS_VM_READ, 0, pid);
    if (!process) return e;
    p::WCHAR path[260];
    // Goes in as the room in path, in characters; if the query fails, the handle is still closed
    // below and the application stays empty.
    p::DWORD size = 260;
    if (linux_os.QueryFullProcessImageNameW(process, 0, path, &size)) e.application = to_utf8(linux_os.PathFindFileNameW(path));
    linux_os.CloseHandle(process);
    return e;
}

// SIGINT and SIGTERM end the loop: their handler writes to a pipe that the
// loop polls. Handlers rather than a blocked mask, since a signal meant for
// the process goes to any thread that does not block it, and libraries may
// have threads of their own. Installed before the watch is announced, so
// that a signal that comes as soon as it is, is not lost.
int g_stop_pipe[2] = {-1, -1};
// What handled the two signals before, put back by release_stop_signals.
struct sigaction g_before_int, g_before_term;

void on_stop_signal(int) {
    // write() may change errno, and the interrupted code may be just between a failed call and its
    // look at errno.
    int saved = errno;
    char c = 0;
    (void)!write(g_stop_pipe[1], &c, 1);
    errno = saved;
}

void catch_stop_signals() {
    // Non-blocking, so that a full pipe cannot hang the handler: a lost byte does no harm, since
    // one already waiting wakes the poll. Close-on-exec keeps both ends out of programs started
    // from here.
    if (pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) failed(std::string("no pipe: ") + std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_before_int);
    sigaction(SIGTERM, &action, &g_before_term);
}

void release_stop_signals() {
    // The old handlers come back before the pipe closes; the other way round, a late signal would
    // write to a closed descriptor, or to another file that had been given its number.
    sigaction(SIGINT, &g_before_int, nullptr);
    sigaction(SIGTERM, &g_before_term, nullptr);
    for (int &fd : g_stop_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace

namespace host::linux_pc {

std::string desktop_source() {
    // A null name means no source; it becomes an empty string here, as std::string cannot be built
    // from a null pointer.
    const char *name = os::desktop_source_in_use();
    return name ? name : "";
}

std::string desktop_refusal() { return os::desktop_refusal(); }

void choose_script(const std::optional<std::string> &script_file) {
    // Without a script there is nothing to refuse, and the real desktop supplies the events.
    if (script_file)
        usage_error(
            "--script needs the simulated platform: add --world FILE, or set VCPB_PLATFORM=simulated for "
            "the built-in world");
}

void choose_script(const nlohmann::json &, const std::string &) {
    usage_error("scripts of foreground changes need the simulated platform");
}

void prepare_message_loop() {
    // A GNOME Shell without our extension: set up for the next login, the
    // earliest the Shell starts one; meanwhile another source may answer.
    if (auto offered = gnome::offer_extension()) write_err("vcpctl: " + *offered + "\n");
    // Said before anything is installed, with the reason the library's
    // false would not give.
    std::string why = os::watcher_obstacle();
    if (!why.empty()) failed("the foreground watcher has no desktop to watch: " + why + "; 'vcpctl doctor' tells more");
    // Undone by Release in run_message_loop. Without this call the loop would poll descriptor -1,
    // which poll() ignores, and no signal would end it through the pipe.
    catch_stop_signals();
}

void run_message_loop(const std::function<void(const DesktopEvent &)> &after_event, const NextWake &next_wake) {
    // Runs on a return and on an exception alike. The callback registered below is given the
    // address of a local vector, so it must not stay registered after this call.
    struct Release {
        ~Release() {
            vcpb_events_on_system_change(nullptr, nullptr);
            release_stop_signals();
        }
    } release;
    std::string source = desktop_source();  // the source is closed by the time it is lost
    int events = vcpb_events_fd();
    if (events < 0) failed(std::string("the message loop cannot be set up: ") + std::strerror(errno));
    // The changes of the machine that one dispatch told, in order.
    std::vector<int> changes;
    // The lambda captures nothing, so that it converts to a plain function pointer; the vector
    // reaches it through the second argument.
    vcpb_events_on_system_change([](int change, void *into) { static_cast<std::vector<int> *>(into)->push_back(change); },
                                 &changes);
    // For events other than a foreground change: the window in front is asked afresh and only the
    // name is replaced, so a "timer" also carries the current application.
    auto deliver = [&](const char *name) {
        host::DesktopEvent e = foreground_event();
        e.event = name;
        after_event(e);
    };
    // A desktop that answers but cannot tell the window in front is tried
    // again after growing pauses; why is told once, not at every try.
    std::string refusal_told = os::desktop_refusal();
    while (true) {
        // Asked anew in each round, also after an interrupted poll, and the timeout counts from
        // here. No value means waiting without limit.
        std::optional<uint32_t> pause = next_wake ? next_wake() : std::nullopt;
        // poll() takes an int; a longer pause is cut, and asked again after
        // the "timer" it brings.
        int timeout = pause ? static_cast<int>(std::min<uint32_t>(*pause, 1u << 30)) : -1;
        pollfd fds[2] = {{g_stop_pipe[0], POLLIN, 0}, {events, POLLIN, 0}};
        int ready = poll(fds, 2, timeout);
        if (ready < 0) {
            // A stop signal can land here too; its byte is already in the pipe, so the next poll
            // returns at once and the loop ends.
            if (errno == EINTR) continue;
            failed(std::string("the message loop failed: ") + std::strerror(errno));
        }
        if (ready == 0) {
            deliver("timer");
            continue;
        }
        // Looked at before the library's descriptor: when both are ready, the stop wins and the
        // waiting desktop events are not dispatched.
        if (fds[0].revents & POLLIN) return;  // Ctrl+C or SIGTERM
        if (!(fds[1].revents & POLLIN)) continue;
        // Runs the callback above, which fills changes, and returns the number of foreground
        // changes, or a negative number when the connection is lost.
        int delivered = vcpb_events_dispatch();
        // Emptied before the deliveries, so that a change recorded while after_event runs goes
        // into the next round's list and does not disturb the one being walked.
        auto told = std::move(changes);
        changes.clear();
        for (int change : told) {
            if (change == VCPB_DISPLAYS_CHANGED) deliver("displays-changed");
            if (change == VCPB_SYSTEM_WOKE) deliver("resumed");
            if (change == VCPB_DESKTOP_LOST) deliver("desktop-lost");
            if (change == VCPB_DESKTOP_BACK) deliver("desktop-back");
        }
        // A refusal that clears is remembered but not delivered; if the same one returns later, it
        // differs from the empty text and is told again.
        if (os::desktop_refusal() != refusal_told) {
            refusal_told = os::desktop_refusal();
            if (!refusal_told.empty()) deliver("desktop-refused");
        }
        // Comes after the deliveries, so that after_event has heard the changes of this last
        // dispatch before the loop fails.
        if (delivered < 0)
            failed("the connection to " + (source == "X11" || source.empty() ? std::string("the X server") : source) +
                   " was lost; the watcher has stopped");
        // One event however many changes were counted: with three in one dispatch, after_event is
        // called once, with the window in front now.
        if (delivered > 0) after_event(foreground_event());
    }
}

}  // namespace host::linux_pc

namespace {

p::HWINEVENTHOOK g_service_hook = nullptr;

void VCPB_STDCALL on_foreground(p::HWINEVENTHOOK, p::DWORD, p::HWND, p::LONG, p::LONG, p::DWORD, p::DWORD) {
    // Counted by vcpb_events_dispatch: the service asks what is in front
    // once the dispatch is over.
}

}  // namespace

bool install_foreground_hook(std::string *why) {
    // One hook per process: a second call succeeds without installing another. *why is written
    // only on failure, so it needs a valid pointer then.
    if (g_service_hook) return true;
    if (auto offered = gnome::offer_extension()) write_err("vcpctl: " + *offered + "\n");
    // The two events are the ends of a range, so events numbered between them reach the hook as
    // well. This process's own windows are skipped.
    g_service_hook = p::linux_platform.SetWinEventHook(p::EVENT_SYSTEM_FOREGROUND, p::EVENT_SYSTEM_MINIMIZEEND, nullptr,
                                                       on_foreground, 0, 0,
                                                       p::WINEVENT_OUTOFCONTEXT | p::WINEVENT_SKIPOWNPROCESS);
    if (!g_service_hook) *why = os::watcher_obstacle();
    return g_service_hook != nullptr;
}

void remove_foreground_hook() {
    if (g_service_hook) p::linux_platform.UnhookWinEvent(g_service_hook);
    // Cleared so that a second removal does nothing and a later install sets a new hook.
    g_service_hook = nullptr;
}

// Empty when no window is in front or its process cannot be identified.
std::string foreground_application() { return foreground_event().application; }

std::vector<DesktopCheck> desktop_checks() {
    os::DesktopReport r = os::desktop_report();
    std::vector<DesktopCheck> out;
    // The finding's ok decides whether it is a problem; note below fixes ok to true, so what it
    // adds is information only.
    auto add = [&](bool ok, std::string finding, std::string fix = "") {
        out.push_back({"foreground watcher", ok, false, std::move(finding), std::move(fix)});
    };
    auto note = [&](std::string subject, std::string finding) {
        out.push_back({std::move(subject), true, true, std::move(finding), ""});
    };

    const bool wayland = !r.wayland_display.empty() || r.session_type == "wayland";
    // Carries its own leading space and brackets, so that it can be put into a sentence as it is,
    // or vanish from it.
    const std::string refused = r.sources_refused.empty() ? "" : " (" + r.sources_refused + ")";
    // The first branch that matches speaks, and each later one relies on the earlier obstacles
    // being absent. A source of "X11", or none, goes on to the X questions, from DISPLAY down to
    // process ids.
    if (!r.desktop_source.empty() && r.desktop_source != "X11") {
        add(true, "focus changes from " + r.desktop_source +
                      (r.source_names_processes ? ", with each window's process as the compositor names it"
                                                : ", by application id"));
        if (!r.source_names_processes)
            note("foreground watcher",
                 "this compositor names no window's process: an application is matched by the program its desktop "
                 "entry runs (Exec=) or else its app_id, a weaker match than the executable of a process, and this "
                 "tool's own windows cannot be told from others");
    } else if (r.display.empty()) {
        if (wayland)
            note("foreground watcher",
                 "not available: this Wayland compositor offers none of the ways the watcher knows" + refused +
                     ", and DISPLAY is not set. What works: sway, KDE Plasma, GNOME, another wlroots compositor, "
                     "or an X11 session (\"on Xorg\")");
        else
            note("foreground watcher",
                 "not available: there is no X desktop here (DISPLAY is not set). What works: run 'vcpctl watch' "
                 "inside the desktop session, or point DISPLAY (and XAUTHORITY) at it");
    } else if (!r.xcb_problem.empty()) {
        add(false, "the X client library cannot be loaded: " + r.xcb_problem, "install libxcb1 (Debian: apt install libxcb1)");
    } else if (!r.x_connected) {
        add(false, r.x_problem, "check DISPLAY=" + r.display + " and XAUTHORITY, or run inside the desktop session");
    } else if (!r.window_manager_reports_active_window) {
        add(false, "the window manager on DISPLAY=" + r.display + " does not keep _NET_ACTIVE_WINDOW (EWMH)",
            "use an EWMH window manager (GNOME, KDE, Xfce, openbox, i3 and most others are)");
    } else if (r.server_names_processes && !r.server_ids_are_ours) {
        // Matters only when the server itself names processes; without that, the last branch
        // applies and the ids come from _NET_WM_PID.
        add(false,
            "the X server runs in another PID namespace (a container?): its process ids name nothing here, so no "
            "window's application can be identified",
            "run vcpctl in the X server's PID namespace");
    } else {
        add(true, std::string("X server on DISPLAY=") + r.display + " with an EWMH window manager; windows' processes " +
                      (r.server_names_processes ? "named by the server (X-Resource)"
                                                : "taken from _NET_WM_PID where WM_CLIENT_MACHINE is this host"));
        // An empty xcb_res_problem puts the lack on the server's side; otherwise the client
        // library is what is missing.
        if (!r.server_names_processes)
            note("foreground watcher",
                 r.xcb_res_problem.empty()
                     ? "the X server has no X-Resource 1.2; windows that do not set _NET_WM_PID go unidentified"
                     : "libxcb-res.so.0 is missing (Debian: libxcb-res0); windows that do not set _NET_WM_PID go "
                       "unidentified");
        // Added beside the good finding above: the X side works, but it covers only part of such a
        // session.
        if (r.xwayland || wayland)
            note("foreground watcher",
                 "a Wayland session whose compositor offers none of the ways the watcher knows" + refused +
                     ": through Xwayland only X11 applications are seen; while a Wayland application is in front, "
                     "the display mode stays as it was");
    }

    std::string sleep_problem = os::sleep_watch_problem();
    note("sleep and wake",
         sleep_problem.empty()
             ? "heard from logind on the system bus: after a wake, 'vcpctl watch' brings the display mode back"
             : "not heard (" + sleep_problem +
                   "): after a wake, 'vcpctl watch' brings the display mode back only at the next foreground change");

    // Nothing is said where no GNOME Shell is present.
    gnome::Status shell = gnome::status();
    if (shell.state != gnome::State::no_shell) note("GNOME Shell extension", gnome::describe(shell));

    if (r.topology)
        note("display topology", *r.topology + " (" + std::to_string(r.active_outputs) + " active output(s), from " +
                                     r.topology_source + ")");
    else
        note("display topology", "unknown, so the clone question answers no: " + r.topology_problem);
    return out;
}

}  // namespace vcpctl
