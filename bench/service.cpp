// The session service (vcpctl serve) on the emulated machine, against its
// goals and beside the figures measured for the field's peer service (in
// bench/README.md): two monitors on two buses, each taking every transfer's
// time at 100 kHz and answering as soon as the standard lets it; a private
// session bus; clients of the bench's own (plain sd-bus connections), and
// whole processes.
//
//   slider drag      100 SetVcp 10 ms apart: writes that reached the monitor
//                    (goal at most 1 + drag/50 ms + 2), the value that landed
//                    last, and from the last call to it landing (goal 200 ms)
//   read             GetVcp through the service beside the DDC/CI floor of a
//                    get (the mandated 40 ms and the bytes; goal 1.1x)
//   last known, capabilities of a known monitor: round trips (goal 5 ms)
//   one monitor dead 3 s: the other's reads meanwhile, beside without (1.5x)
//   two monitors read at once, beside one (goal 1.3x)
//   hot-plug         from the kernel's event (the testbed's uevent) to
//                    MonitorRemoved and MonitorAdded heard (goal under 1 s)
//   idle 10 s        exchanges on any bus, and the service's voluntary
//                    context switches (its wake-ups; goal 0 and 0)
//   a key press      `vcpctl set brightness +5` through the service, a whole
//                    process from its start to its exit (goal 10 ms), and
//                    busctl call StepVcp +5 QUEUED beside it
//
// vcpbridge_service_bench [--runs N] [--markdown]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_options.h"
#include "common/edid.h"
#include "private_bus.h"
#include "process.h"
#include "process_bench.h"
#include "testbed.h"

// Starts the service as a child process on a private session bus, then measures it from outside
// through one sd-bus client, while the emulated monitors supply the truth about what arrived and
// when. The sections run in sequence on the same service and monitors, so each first waits out or
// drains what the one before left behind. Environment variables are set before the service is
// spawned, because it and the later command runs inherit them. Each section appends a row with its
// figures and verdict to one result list, which is printed after the service has exited. The exit
// status reflects the testbed's timing violations, while a missed goal shows only in the printed
// rows.
extern char **environ;

namespace emu = vcpb::emulator;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;
using vcpb::bench::median;

namespace {

constexpr unsigned kBusHz = 100000;
constexpr const char *kName = "org.vcpbridge.Displays1";
constexpr const char *kMonitor = "org.vcpbridge.Displays1.Monitor";
// The vcp list names every code that set_up gives a value, so a code added there belongs here too.
const std::string kCapabilities =
    "(prot(monitor)type(lcd)model(QVB27)cmds(01 02 03 0C E3 F3)vcp(02 04 05 08 10 12 14(05 08 0B) 16 18 1A 60(0F 11 "
    "12) 62 D6(01 04 05) DF E0(00 01 02))mccs_ver(2.2))";

// Time on the wire for one message: the address byte is added to the count, each byte takes nine
// clocks (eight bits and the acknowledge), and start and stop take two more. Five bytes make 6 * 9
// + 2 = 56 clocks, 0.56 ms at 100 kHz.
double message_ms(std::size_t bytes) { return ((bytes + 1) * 9 + 2) * 1000.0 / kBusHz; }

// Gives a monitor its starting values, as current and maximum, and its bus speed. The hot-plug
// section passes it as the plug's setup too, so a monitor plugged back in answers like the one
// taken out.
void set_up(emu::Monitor &m) {
    m.vcp[0x10] = {50, 100};
    m.vcp[0x12] = {70, 100};
    m.vcp[0x62] = {30, 100};
    m.vcp[0x60] = {0x0F, 0};
    m.vcp[0xD6] = {1, 5};
    m.vcp[0xE0] = {0, 2};
    m.capabilities = kCapabilities;
    m.bus_hz = kBusHz;
}

// The object path follows from the EDID alone, not from the connector. Two monitors therefore need
// different EDIDs to get different paths, and the hot-plug section can wait for the same path in
// every round.
std::string path_of(const std::vector<uint8_t> &edid) {
    return "/org/vcpbridge/Displays1/monitors/m" + vcpb::edid::fingerprint(edid.data(), edid.size());
}

// One connection used from a single thread. Signals and asynchronous replies are dispatched only
// while until() runs, so a stretch that neither calls nor waits leaves them queued. listen() hands
// the object's own address to sd-bus, so a client must stay where it is after that.
struct Client {
    sd_bus *bus = nullptr;
    std::vector<std::string> heard;  // member + " " + first argument as a path, when it is one
    sd_bus_slot *slot = nullptr;
    explicit Client(const std::string &address) {
        sd_bus_new(&bus);
        sd_bus_set_address(bus, address.c_str());
        sd_bus_set_bus_client(bus, 1);
        sd_bus_start(bus);
    }
    ~Client() {
        // The match slot goes before the connection it belongs to.
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }
    bool quiet = false;  // errors not told (while waiting for the service)
    // A method call on a monitor waiting for its reply; false on an error.
    bool call(const std::string &path, const char *member, const char *types, ...) {
        sd_bus_message *m = nullptr, *reply = nullptr;
        sd_bus_message_new_method_call(bus, &m, kName, path.c_str(), kMonitor, member);
        va_list ap;
        va_start(ap, types);
        // The variadic arguments are read as the type string says, after C's promotions: y and q
        // take an int, u takes an unsigned, hence the 0u and 1u at the callers.
        sd_bus_message_appendv(m, types, ap);
        va_end(ap);
        sd_bus_error e = SD_BUS_ERROR_NULL;
        // Blocks for up to 30 s (the timeout is in microseconds). Signals that arrive meanwhile
        // are kept in the connection's queue for the next until().
        int r = sd_bus_call(bus, m, 30000000, &e, &reply);
        if (r < 0 && !quiet) std::fprintf(stderr, "%s: %s\n", member, e.message ? e.message : strerror(-r));
        sd_bus_error_free(&e);
        sd_bus_message_unref(m);
        sd_bus_message_unref(reply);
        return r >= 0;
    }
    // Sends without waiting, so the caller can keep its own pace or have a second request under
    // way. The reply is taken and dropped, errors included. Whatever could not be written at once
    // leaves when the connection is next processed.
    void send(const std::string &path, const char *member, const char *types, ...) {
        sd_bus_message *m = nullptr;
        sd_bus_message_new_method_call(bus, &m, kName, path.c_str(), kMonitor, member);
        va_list ap;
        va_start(ap, types);
        sd_bus_message_appendv(m, types, ap);
        va_end(ap);
        sd_bus_call_async(bus, nullptr, m, [](sd_bus_message *, void *, sd_bus_error *) { return 0; }, nullptr,
                          30000000);
        sd_bus_message_unref(m);
    }
    void listen() {
        // The match names the service's well-known name, so it can be placed before the service
        // has come up, and no early signal is lost.
        sd_bus_add_match(bus, &slot, "type='signal',sender='org.vcpbridge.Displays1'",
                         [](sd_bus_message *m, void *self, sd_bus_error *) {
                             const char *member = sd_bus_message_get_member(m);
                             const char *path = nullptr;
                             char type = 0;
                             // The type is checked before reading, since a signal may carry no
                             // argument or one of another type; the entry then ends in a space
                             // with no path. The path points into the message, so it is copied
                             // into the string before the callback returns.
                             if (sd_bus_message_peek_type(m, &type, nullptr) > 0 && type == 'o')
                                 sd_bus_message_read_basic(m, 'o', &path);
                             static_cast<Client *>(self)->heard.push_back(std::string(member ? member : "") + " " +
                                                                          (path ? path : ""));
                             return 0;
                         },
                         this);
    }
    // Processes the connection until pred holds or the bound passes.
    bool until(const std::function<bool()> &pred, std::chrono::milliseconds bound = 10000ms) {
        auto deadline = Clock::now() + bound;
        for (;;) {
            // Everything already received is dispatched before the predicate is tested, so the
            // predicate sees the latest replies and signals. It is also tested before the
            // deadline, so a condition met at the last moment still counts.
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            if (pred()) return true;
            if (Clock::now() >= deadline) return false;
            // Waits at most 1 ms (1000 microseconds) for traffic. Some predicates look at the
            // emulated monitor, whose changes do not wake this connection, so they have to be
            // polled.
            sd_bus_wait(bus, 1000);
        }
    }
    bool heard_signal(const std::string &text) const {
        for (auto &h : heard)
            if (h == text) return true;
        return false;
    }
};

// Spawns the service with its standard output on a pipe and returns its pid, or -1. The read end
// goes to the caller, who keeps it open while the service runs: with no reader left, a write by
// the service would raise SIGPIPE.
pid_t start_service(const std::string &vcpctl, int *out) {
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the service; the duplicate made onto descriptor 1
    // does not inherit the flag and stays open.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{vcpctl, "serve"};
    std::vector<char *> args;
    // The pointers refer to the strings in argv, which must stay alive and unchanged until the
    // spawn.
    for (auto &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    // The path is used as given, without a search of PATH, and environ carries every setenv made
    // so far.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    *out = pipe_fds[0];
    return pid;
}

// Reads the kernel's running count, so callers take a difference between two readings. The test
// accepts the text only at the start of a line, which keeps the nonvoluntary line out, and 24 is
// the length of that text with its colon. The result is -1 when no such line can be read.
long voluntary_switches(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

// One row of the report. The peer column is printed only in the markdown table.
struct Result {
    std::string what, measured, goal, peer;
    bool met;
};

}  // namespace

int main(int argc, char **argv) {
    emu::run_under_preload(argv);
    BenchOptions options{9};
    if (!parse_bench_options(argc, argv, &options)) return 2;
    const int runs = options.runs;
    const std::string scratch = vcpb::bench::scratch_environment("vcpb-service-bench");
    if (scratch.empty()) return 1;
    setenv("XDG_STATE_HOME", (scratch + "/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
    // Points at a socket that does not exist, so that the service cannot reach the system bus of
    // the machine running the bench.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vcpbridge-bench-system-bus", 1);

    emu::Testbed bed;
    bed.add_card();
    // Each monitor sits on a card of its own and has its own EDID, which gives the two separate
    // object paths.
    emu::Testbed::ConnectorOptions a, b;
    a.edid = emu::make_edid("QVA", 1, 1, "LEFT");
    b.edid = emu::make_edid("QVB", 2, 2, "RIGHT");
    auto left = bed.add_connector(0, "DP-1", a);
    bed.add_card();
    auto right = bed.add_connector(1, "DP-1", b);
    set_up(*left.monitor);
    set_up(*right.monitor);
    const std::string left_path = path_of(a.edid), right_path = path_of(b.edid);

    desktop_test::PrivateBus session;
    // Has to precede the spawn, since the service finds the private bus through this variable.
    setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
    int service_out = -1;
    pid_t service = start_service(VCPCTL_BINARY, &service_out);
    Client client(session.address());
    client.listen();
    // Served once its name is on the bus and both monitors' capabilities
    // and named features are read.
    client.quiet = true;
    // The call fails until the service can answer, so until() repeats it with about a millisecond
    // between attempts. The last argument 1 asks for the last known value, as the cached reads
    // further down do.
    if (!client.until([&] { return client.call(left_path, "GetVcp", "yu", 0xD6, 1u); }, 20000ms) ||
        !client.until([&] { return client.call(right_path, "GetVcp", "yu", 0xD6, 1u); }, 20000ms)) {
        std::fprintf(stderr, "the service did not come up\n");
        return 1;
    }
    client.quiet = false;
    std::vector<Result> results;
    // Waits until 60 ms after the latest write to either monitor, so that the pause due after a
    // write is not charged to the next measurement. It returns at once when that moment has
    // passed. Both connectors are captured by reference, so it follows the right one when a
    // hot-plug replaces it.
    auto settle = [&] {
        std::this_thread::sleep_until(std::max(left.monitor->last_set(), right.monitor->last_set()) + 60ms);
    };

    // ---- A slider drag ----
    std::vector<double> drag_writes, drag_bound, drag_landed;
    bool drag_last_right = true;
    for (int run = 0; run < runs; ++run) {
        settle();
        unsigned sets = left.monitor->snapshot().sets;
        // Run 0 has base 100 and sends 99 down to 0; run 1 has base 0 and sends 1 up to 100.
        // Alternating makes each drag end on a different value from the one before, so an old
        // final value cannot pass for the new one.
        int base = run % 2 ? 0 : 100;  // up, then down
        auto began = Clock::now();
        Clock::time_point last_call;
        for (int i = 1; i <= 100; ++i) {
            int value = base ? base - i : i;
            last_call = Clock::now();
            client.send(left_path, "SetVcp", "yqsu", 0x10, value, "slider", 0u);
            // The predicate is never true, so this paces the calls at 10 ms while still serving
            // the connection; a plain sleep would leave replies and unsent bytes waiting.
            client.until([] { return false; }, 10ms);
        }
        int last = base ? base - 100 : 100;
        auto drag = Ms(last_call - began).count();
        // Landing is judged at the monitor, not by the reply: the last logged write must be the
        // final value, and it must not be older than the last call. The wait ends after 10 s at
        // the latest, and the value is then checked again below.
        client.until([&] {
            auto s = left.monitor->snapshot();
            return !s.set_log.empty() && s.set_log.back() == std::pair<uint8_t, uint16_t>{0x10, last} &&
                   left.monitor->last_set() >= last_call;
        });
        auto stats = left.monitor->snapshot();
        drag_last_right = drag_last_right && stats.set_log.back().second == last;
        drag_writes.push_back(stats.sets - sets);
        // The bound uses the drag's measured length. With 99 gaps of 10 ms it is 990 ms, which
        // gives 1 + 19.8 + 2 = 22.8 writes.
        drag_bound.push_back(1 + drag / 50 + 2);
        drag_landed.push_back(Ms(left.monitor->last_set() - last_call).count());
    }
    // Reused by every section: each row copies it into a string before the next one overwrites it.
    char text[256];
    std::snprintf(text, sizeof text, "%.0f writes (bound %.0f); the last value landed %.1f ms after the last call",
                  median(drag_writes), median(drag_bound), median(drag_landed));
    // Writes and landing time are judged by their medians, but the final value has to be right in
    // every run.
    results.push_back({"slider drag of 100 calls 10 ms apart", text,
                       "≤ 1 + drag/50 ms + 2 writes; last value within 200 ms",
                       "all 100 written and verified; the last landed 14.3 s after the last call",
                       median(drag_writes) <= median(drag_bound) && median(drag_landed) <= 200 && drag_last_right});

    // ---- Reads ----
    auto time_calls = [&](int n, const std::function<bool()> &one) {
        std::vector<double> ms;
        for (int i = 0; i < n; ++i) {
            // Settling comes before the clock starts, so only the call itself is timed.
            settle();
            auto t = Clock::now();
            if (!one()) return std::vector<double>{};
            ms.push_back(Ms(Clock::now() - t).count());
        }
        return ms;
    };
    // Request, mandated wait and reply: 0.56 + 40 + 1.10 = 41.66 ms, so the goal of 1.1x allows
    // about 45.8 ms.
    const double floor = message_ms(5) + 40 + message_ms(11);
    double read = median(time_calls(runs, [&] { return client.call(left_path, "GetVcp", "yu", 0x12, 0u); }));
    std::snprintf(text, sizeof text, "%.1f ms; floor %.1f ms: %.2fx", read, floor, read / floor);
    results.push_back({"a read through the service", text, "≤ 1.1x the floor", "105.5 ms (2.5x)", read <= 1.1 * floor});
    // Asks for the feature that the reads above have just fetched, so there is a value to
    // remember. These calls are short, hence five times as many samples.
    double cached = median(time_calls(runs * 5, [&] { return client.call(left_path, "GetVcp", "yu", 0x12, 1u); }));
    double caps = median(time_calls(runs * 5, [&] { return client.call(left_path, "GetCapabilities", ""); }));
    std::snprintf(text, sizeof text, "last known %.2f ms; capabilities %.2f ms", cached, caps);
    results.push_back({"the last known value, and the capabilities of a known monitor", text, "< 5 ms each",
                       "no value cache; capabilities 0.8 ms after the first 1.46 s", cached < 5 && caps < 5});

    // ---- One monitor dead ----
    auto reads_of_left = [&](int n) {
        // Reads back to back without settling, unlike time_calls, because the loop beside the dead
        // monitor does the same and the two medians are compared.
        std::vector<double> ms;
        for (int i = 0; i < n; ++i) {
            auto t = Clock::now();
            client.call(left_path, "GetVcp", "yu", 0x12, 0u);
            ms.push_back(Ms(Clock::now() - t).count());
        }
        return median(ms);
    };
    double alone = reads_of_left(runs);
    right.monitor->go_dead_for(3s);
    auto dead_until = Clock::now() + 3s;
    // The dead monitor is asked all the while, as a client would.
    std::vector<double> beside_dead;
    // Stops 200 ms before the monitor recovers, so that a read started here normally finishes
    // while the other monitor is still dead.
    while (Clock::now() + 200ms < dead_until) {
        // Sent without waiting, so the request to the dead monitor is outstanding while the read
        // of the left one is timed.
        client.send(right_path, "GetVcp", "yu", 0x10, 0u);
        auto t = Clock::now();
        client.call(left_path, "GetVcp", "yu", 0x12, 0u);
        beside_dead.push_back(Ms(Clock::now() - t).count());
    }
    // Lets the revived monitor's outstanding requests finish, and then dispatches their replies,
    // so that they do not disturb the next section.
    std::this_thread::sleep_until(dead_until + 1s);
    client.until([] { return false; }, 100ms);
    double dead = median(beside_dead);
    std::snprintf(text, sizeof text, "%.1f ms beside %.1f ms alone: %.2fx (%zu reads)", dead, alone, dead / alone,
                  beside_dead.size());
    results.push_back({"reads of one monitor while the other's DDC/CI is dead for 3 s", text, "≤ 1.5x",
                       "2.0x (one request at a time for all monitors)", dead <= 1.5 * alone});

    // ---- Two at once ----
    std::vector<double> both;
    for (int i = 0; i < runs; ++i) {
        // Counts replies. The calls are built by hand because send() discards its replies, while
        // here the clock may stop only when both have come.
        int answered = 0;
        auto t = Clock::now();
        for (auto &path : {left_path, right_path}) {
            sd_bus_message *m = nullptr;
            sd_bus_message_new_method_call(client.bus, &m, kName, path.c_str(), kMonitor, "GetVcp");
            sd_bus_message_append(m, "yu", 0x12, 0u);
            sd_bus_call_async(client.bus, nullptr, m,
                              [](sd_bus_message *, void *n, sd_bus_error *) {
                                  ++*static_cast<int *>(n);
                                  return 0;
                              },
                              &answered, 30000000);
            sd_bus_message_unref(m);
        }
        client.until([&] { return answered == 2; });
        both.push_back(Ms(Clock::now() - t).count());
    }
    double two = median(both), one = reads_of_left(runs);
    std::snprintf(text, sizeof text, "%.1f ms beside %.1f ms for one: %.2fx", two, one, two / one);
    results.push_back({"two monitors read at once", text, "≤ 1.3x one", "1.99x", two <= 1.3 * one});

    // ---- Hot-plug ----
    std::vector<double> removed_ms, added_ms;
    for (int i = 0; i < runs; ++i) {
        // The path is the same in every round, so signals kept from the round before would end the
        // waits at once.
        client.heard.clear();
        auto t = Clock::now();
        // The clock starts before the unplugging, so the figure includes the testbed's own work. A
        // signal that never comes leaves about 10 s in the samples, far beyond the goal.
        bed.unplug(right);
        client.until([&] { return client.heard_signal("MonitorRemoved " + right_path); });
        removed_ms.push_back(Ms(Clock::now() - t).count());
        emu::Testbed::PlugOptions plug;
        plug.setup = set_up;
        t = Clock::now();
        // The new connector replaces the old one, so that the next round unplugs the monitor that
        // is now present.
        right = bed.plug(right, plug);
        client.until([&] { return client.heard_signal("MonitorAdded " + right_path); });
        added_ms.push_back(Ms(Clock::now() - t).count());
    }
    std::snprintf(text, sizeof text, "MonitorRemoved %.0f ms, MonitorAdded %.0f ms after the kernel's event",
                  median(removed_ms), median(added_ms));
    results.push_back({"a monitor unplugged and plugged", text, "< 1 s", "no signal within 3 s (polls every 30 s)",
                       median(removed_ms) < 1000 && median(added_ms) < 1000});
    // Until the plugged monitor has read what it reads at start.
    client.quiet = true;
    // The same readiness test as at the start, followed by a second of quiet, so that the work of
    // the last plugging does not count as idle activity.
    client.until([&] { return client.call(right_path, "GetVcp", "yu", 0xD6, 1u); }, 20000ms);
    client.quiet = false;
    std::this_thread::sleep_for(1s);

    // ---- Idle ----
    unsigned requests = bed.requests();
    long switches = voluntary_switches(service);
    // A plain sleep with no calls from the client, since any request would wake the service and
    // spoil both counts.
    std::this_thread::sleep_for(10s);
    unsigned idle_exchanges = bed.requests() - requests;
    long idle_wakeups = voluntary_switches(service) - switches;
    std::snprintf(text, sizeof text, "%u exchanges, %ld wake-ups", idle_exchanges, idle_wakeups);
    results.push_back({"idle 10 s", text, "0 and 0", "", idle_exchanges == 0 && idle_wakeups == 0});

    // ---- A key press as a process ----
    auto key_press = [&](const std::vector<std::string> &argv) {
        std::vector<double> ms;
        emu::RunOptions own;
        own.unset.push_back("VCPB_PLATFORM");
        for (int i = 0; i < runs; ++i) {
            settle();
            // The elapsed time covers the whole process, start-up and connection to the bus
            // included, not just the method call.
            auto r = emu::run(argv, own);
            if (r.status != 0) std::fprintf(stderr, "%s: %s%s\n", argv[0].c_str(), r.out.c_str(), r.err.c_str());
            ms.push_back(Ms(r.elapsed).count());
        }
        return median(ms);
    };
    double vcpctl_key = key_press({VCPCTL_BINARY, "set", "brightness", "+5", "-d", "card0-DP-1"});
    // busctl takes the signature and then the arguments as text: 16 is feature 0x10 in decimal,
    // the one the drag wrote, 5 the step, and 8 what the label calls QUEUED. It shows what a
    // general client needs for a similar request.
    double busctl_key = key_press({"/usr/bin/busctl", "--address=" + session.address(), "call", kName, left_path,
                                   kMonitor, "StepVcp", "yisu", "16", "5", "key", "8"});
    std::snprintf(text, sizeof text, "%.1f ms to exit (busctl call StepVcp +5 QUEUED: %.1f ms)", vcpctl_key,
                  busctl_key);
    results.push_back({"a key press: vcpctl set brightness +5 through the service, a whole process", text, "< 10 ms",
                       "", vcpctl_key < 10});

    kill(service, SIGTERM);
    // Waiting for the exit before the violations are collected means that the service's last
    // transfers are included, and its output pipe is closed only once nobody writes to it.
    waitpid(service, nullptr, 0);
    close(service_out);
    auto violations = bed.violations();
    for (auto &v : violations) std::fprintf(stderr, "timing violation: %s\n", v.c_str());

    if (options.markdown) std::printf("| measured | vcpctl serve | goal | the peer service | |\n|---|---|---|---|---|\n");
    for (auto &r : results) {
        if (options.markdown)
            std::printf("| %s | %s | %s | %s | %s |\n", r.what.c_str(), r.measured.c_str(), r.goal.c_str(),
                        r.peer.c_str(), r.met ? "met" : "MISSED");
        else
            std::printf("%-60s %s  [goal %s: %s]\n", r.what.c_str(), r.measured.c_str(), r.goal.c_str(),
                        r.met ? "met" : "MISSED");
    }
    // In markdown the leading newline makes a blank line, which ends the table before this
    // sentence.
    std::printf("%s%d runs each, medians; %zu timing violations\n", options.markdown ? "\n" : "", runs,
                violations.size());
    // With an error code remove_all does not throw, so a folder that cannot be removed leaves the
    // exit status alone.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return violations.empty() ? 0 : 1;
}
