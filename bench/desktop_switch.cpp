// What the Linux desktop adds to a foreground switch, and what the watcher
// costs while nothing happens, on a real X server (Xvfb and openbox, started
// here on a display of their own) or a real headless sway, whose focus
// reaches the watcher through its IPC or through the wlr foreign-toplevel
// protocol, or a real headless KWin or GNOME Shell, whose focus comes over
// a private session bus from our script or extension.
//
// Switch: the library's own watcher (ovri_init_windows_evenet_hook) on the
// Linux backend's watcher and process operations, with the simulated
// monitors of the native library behind SetVCPFeature, whose entry is timed:
// nothing of a monitor is inside the figures. Built as
// vcpbridge_desktop_bench_emulated, the whole Linux platform is in force on
// the emulated machine of tests/linux/ (under umockdev's preload), and the
// time at which the emulated monitor acted on the Set VCP is taken too. For each of N switches
// between two application windows (asked of the window manager with an EWMH
// _NET_ACTIVE_WINDOW request, or of sway with a focus command), the clock starts when poll() says the watcher's
// descriptor is readable and stops when SetVCPFeature is entered; the
// thread's CPU time is taken over the whole vcpb_events_dispatch call.
//
// Idle: a thread that does nothing but poll the descriptor and dispatch, for
// a few seconds of an idle desktop; its wake-ups are counted by the loop
// itself and by the kernel (voluntary context switches), then one switch
// shows that a wake-up is counted when there is one.
//
//   vcpbridge_desktop_bench [switches] [idle seconds] [x11|sway|wlr|kwin|gnome]
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/backends.h"
#include "platform/linux/watcher.h"
#include "platform/simulated/world.h"
#include "state.h"
#include "vcpbridge.h"
#include "vcpbridge_events.h"
#include "linux_desktop_table.h"
#include "gnome_session.h"
#include "kwin_session.h"
#include "sway_session.h"
#include "x_session.h"
#ifdef VCPB_EMULATED
#include "testbed.h"
#endif

namespace {

namespace p = vcpb::platform;
namespace os = vcpb::platform::linux_os;

double now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}
double thread_cpu_us() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

double g_write_entered = 0;
int g_writes = 0;
#ifdef VCPB_EMULATED
const p::Platform &g_base = p::linux_platform;
#else
const p::Platform &g_base = p::simulated_platform;
#endif

p::BOOL timed_write(p::HANDLE monitor, p::BYTE code, p::DWORD value) {
    g_write_entered = now_us();
    ++g_writes;
    return g_base.SetVCPFeature(monitor, code, value);
}

p::Platform table() {
    p::Platform t = desktop_test::with_linux_desktop(g_base, "linux desktop, simulated monitors, timed writes");
    t.SetVCPFeature = timed_write;
    return t;
}

// Asks the window manager to activate a window, as a pager would.
struct Activator {
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_atom_t active = [this] {
        auto *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 18, "_NET_ACTIVE_WINDOW"), nullptr);
        xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    }();
    ~Activator() { xcb_disconnect(c); }
    void activate(uint32_t window) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = window;
        m.type = active;
        m.data.data32[0] = 2;  // from a pager
        m.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&m));
        xcb_flush(c);
    }
};

long voluntary_switches(long tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

// Two application windows on a desktop of the bench's own, and a way to
// bring either to the front.
struct Desktop {
    virtual ~Desktop() = default;
    virtual void activate(int which) = 0;
};

struct X11Desktop : Desktop {
    desktop_test::XSession x;
    desktop_test::XSession::App apps[2];
    std::unique_ptr<Activator> pager;
    bool start(std::string *why) {
        if (!x.start(why)) return false;
        apps[0] = x.launch("game.bin");
        apps[1] = x.launch("editor");
        pager = std::make_unique<Activator>();
        return true;
    }
    void activate(int which) override { pager->activate(apps[which].window); }
};

struct SwayDesktop : Desktop {
    desktop_test::SwaySession sway;
    desktop_test::SwaySession::App apps[2];
    bool start(std::string *why) {
        if (!sway.start(why)) return false;
        apps[0] = sway.launch("game.bin");
        apps[1] = sway.launch("editor");
        return true;
    }
    void activate(int which) override { sway.focus(apps[which].pid); }
};

// KWin: the watcher's script reports; the bench moves the activation with
// a one-shot script of its own.
struct KWinDesktop : Desktop {
    desktop_test::KWinSession kwin;
    desktop_test::KWinSession::App apps[2];
    bool start(std::string *why) {
        if (!kwin.start(why)) return false;
        apps[0] = kwin.launch("game.bin");
        apps[1] = kwin.launch("editor");
        return true;
    }
    void activate(int which) override { kwin.activate({apps[which].pid}); }
};

// GNOME Shell with our extension (and the tests' one, which activates).
struct GnomeDesktop : Desktop {
    desktop_test::GnomeSession gnome;
    desktop_test::GnomeSession::App apps[2];
    bool start(std::string *why) {
        if (!gnome.start(why) || !gnome.login_with_our_extension(why)) return false;
        apps[0] = gnome.launch("game.bin");
        apps[1] = gnome.launch("editor");
        gnome.activate({apps[1].pid});
        return true;
    }
    void activate(int which) override { gnome.activate({apps[which].pid}); }
};

struct Stats {
    double median, p90, max;
};
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 9 / 10], v.back()};
}

}  // namespace

int main(int argc, char **argv) {
#ifdef VCPB_EMULATED
    vcpb::emulator::run_under_preload(argv);
    desktop_test::Scratch runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);  // the bus holds of this run
#endif
    int switches = argc > 1 ? std::atoi(argv[1]) : 200;
    int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string kind = argc > 3 ? argv[3] : "x11";
    std::string why;
    std::unique_ptr<Desktop> desktop;
    if (kind == "x11") {
        auto x = std::make_unique<X11Desktop>();
        if (x->start(&why)) desktop = std::move(x);
    } else if (kind == "sway" || kind == "wlr") {
        setenv("VCPB_DESKTOP_SOURCE", kind.c_str(), 1);
        auto sway = std::make_unique<SwayDesktop>();
        if (sway->start(&why)) desktop = std::move(sway);
    } else if (kind == "kwin") {
        auto kwin = std::make_unique<KWinDesktop>();
        if (kwin->start(&why)) desktop = std::move(kwin);
    } else if (kind == "gnome") {
        auto gnome = std::make_unique<GnomeDesktop>();
        if (gnome->start(&why)) desktop = std::move(gnome);
    } else {
        why = "no such desktop: " + kind + " (x11, sway, wlr, kwin or gnome)";
    }
    if (!desktop) {
        std::fprintf(stderr, "desktop bench: %s\n", why.c_str());
        return 1;
    }

#ifdef VCPB_EMULATED
    vcpb::emulator::Testbed bed;
    bed.add_card();
    vcpb::emulator::Monitor *monitor = bed.add_connector(0, "DP-1").monitor;
    monitor->vcp[0xE0] = {0, 10};
    const char16_t *device = u"card0-DP-1";
#else
    vcpb::sim::World world;
    world.addDisplay(u"\\\\.\\DISPLAY1").physical(1);
    const char16_t *device = u"\\\\.\\DISPLAY1";
#endif
    static const p::Platform measured = table();
    p::put_in_force(measured);
    if (!init_MCCS(0, device, 0, 0)) {
        std::fprintf(stderr, "desktop bench: no display to select\n");
        return 1;
    }
    ovri_set_app_string(u"game.bin", 3, 0);
    if (!ovri_init_windows_evenet_hook(1)) return 1;
    std::printf("desktop source: %s\n", os::desktop_source_in_use());

    // ---- Switches ----
    std::vector<double> to_write, dispatch_wall, dispatch_cpu, to_monitor;
    int fd = vcpb_events_fd();
    for (int i = 0; i < switches; ++i) {
#ifdef VCPB_EMULATED
        // Past the 50 ms a display needs after a Set VCP, so that no switch
        // waits for the one before.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
#endif
        desktop->activate(i % 2);
        int writes_before = g_writes;
        double woke = 0, cpu = 0, wall = 0;
        while (g_writes == writes_before) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 5000) <= 0) {
                std::fprintf(stderr, "desktop bench: no switch within 5 s\n");
                return 1;
            }
            woke = now_us();
            double c0 = thread_cpu_us();
            vcpb_events_dispatch();
            cpu = thread_cpu_us() - c0;
            wall = now_us() - woke;
        }
        if (i < 2) continue;  // the first switches bind symbols and fill caches
#ifdef VCPB_EMULATED
        // The monitor's clock is steady_clock, which is CLOCK_MONOTONIC here.
        double acted = std::chrono::duration<double, std::micro>(monitor->last_set().time_since_epoch()).count();
        to_monitor.push_back(acted - woke);
#endif
        to_write.push_back(g_write_entered - woke);
        dispatch_wall.push_back(wall);
        dispatch_cpu.push_back(cpu);
    }
    Stats a = stats(to_write), b = stats(dispatch_wall), c = stats(dispatch_cpu);
    std::printf("switches measured: %zu\n", to_write.size());
    std::printf("%-44s %9s %9s %9s\n", "", "median", "p90", "max");
    std::printf("%-44s %7.1f µs %6.1f µs %6.1f µs\n", "descriptor readable -> SetVCPFeature entered", a.median,
                a.p90, a.max);
    std::printf("%-44s %7.1f µs %6.1f µs %6.1f µs\n", "vcpb_events_dispatch, wall", b.median, b.p90, b.max);
    std::printf("%-44s %7.1f µs %6.1f µs %6.1f µs\n", "vcpb_events_dispatch, thread CPU", c.median, c.p90, c.max);
    if (!to_monitor.empty()) {
        Stats d = stats(to_monitor);
        std::printf("%-44s %7.1f µs %6.1f µs %6.1f µs\n", "descriptor readable -> the monitor acted", d.median,
                    d.p90, d.max);
    }

    // ---- Idle ----
    std::atomic<long> loop_tid{0}, wakeups{0};
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        loop_tid = syscall(SYS_gettid);
        while (!stop) {
            pollfd pfd{fd, POLLIN, 0};
            poll(&pfd, 1, -1);
            ++wakeups;
            vcpb_events_dispatch();
        }
    });
    while (!loop_tid) std::this_thread::yield();
    // The loop is in poll() once its thread sleeps; then the count starts.
    while (true) {
        std::ifstream stat("/proc/self/task/" + std::to_string(loop_tid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto close_paren = text.rfind(')');
        if (close_paren != std::string::npos && text.size() > close_paren + 2 && text[close_paren + 2] == 'S') break;
        std::this_thread::yield();
    }
    long switches_before = voluntary_switches(loop_tid), wakeups_before = wakeups;
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));  // the idle time being measured
    long idle_switches = voluntary_switches(loop_tid) - switches_before, idle_wakeups = wakeups - wakeups_before;
    int writes_before = g_writes;
    desktop->activate(0);
    while (g_writes == writes_before) std::this_thread::yield();
    long one_switch_wakeups = wakeups - wakeups_before - idle_wakeups;
    std::printf("idle %d s: %ld wake-ups of the loop, %ld voluntary context switches of its thread; "
                "then one switch: %ld wake-up(s)\n",
                idle_seconds, idle_wakeups, idle_switches, one_switch_wakeups);
    stop = true;
    desktop->activate(1);  // wakes the loop so that it sees stop
    loop.join();

    ovri_unhook_windows_event();
    FreePhysicalMonitor();
    return 0;
}
