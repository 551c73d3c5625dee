// The platform's D-Bus client on a private dbus-daemon, with peers of the
// test's own (plain sd-bus connections): one that owns the well-known name
// a registration is bound to, and an impostor that sends look-alikes.
#include "platform/linux/os/dbus.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/desktop/reported_windows.h"
#include "private_bus.h"

namespace {

using namespace desktop_test;
using vcpb::platform::linux_os::dbus::Bus;
using vcpb::platform::linux_os::dbus::BusKind;
using vcpb::platform::linux_os::dbus::Registration;
using vcpb::platform::linux_os::dbus::Values;

constexpr const char *kName = "org.example.Compositor";
constexpr const char *kPath = "/org/example/Focus";
constexpr const char *kInterface = "org.example.Focus";

// A peer of the test's own on the private bus.
struct Peer {
    sd_bus *bus = nullptr;
    explicit Peer(const std::string &address) {
        EXPECT_GE(sd_bus_new(&bus), 0);
        sd_bus_set_address(bus, address.c_str());
        sd_bus_set_bus_client(bus, 1);
        EXPECT_GE(sd_bus_start(bus), 0);
    }
    ~Peer() { sd_bus_flush_close_unref(bus); }
    std::string unique() const {
        const char *u = nullptr;
        sd_bus_get_unique_name(bus, &u);
        return u ? u : "";
    }
    void own(const char *name) { ASSERT_GT(sd_bus_request_name(bus, name, 0), 0); }
    void release(const char *name) { ASSERT_GE(sd_bus_release_name(bus, name), 0); }
    // A Focus(pid) signal, broadcast or sent to one destination; returns
    // once the bus has routed it (a round trip to the bus after it).
    void focus(int32_t pid, const char *destination = nullptr, const char *member = "Focus") {
        sd_bus_message *m = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(bus, &m, kPath, kInterface, member), 0);
        if (destination) sd_bus_message_set_destination(m, destination);
        sd_bus_message_append(m, "i", pid);
        ASSERT_GE(sd_bus_send(bus, m, nullptr), 0);
        sd_bus_message_unref(m);
        settle();
    }
    void settle() {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message *reply = nullptr;
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", &e,
                           &reply, "");
        sd_bus_message_unref(reply);
        sd_bus_error_free(&e);
    }
    void pump() {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
    }
};

class DBusClient : public ::testing::Test {
   protected:
    void SetUp() override {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        setenv("DBUS_SESSION_BUS_ADDRESS", daemon.address().c_str(), 1);
        auto opening = Bus::open(BusKind::session);
        ASSERT_EQ(opening.result, Bus::Opened::ok) << opening.problem;
        bus = std::move(opening.bus);
    }
    void TearDown() override { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

    // Runs the client (on its descriptor, as a host would) and the peers
    // until the condition holds; false when the bound passes.
    bool until(const std::function<bool()> &condition, std::vector<Peer *> peers = {}) {
        auto deadline = std::chrono::steady_clock::now() + kBound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::vector<pollfd> fds{{bus->fd(), POLLIN, 0}};
            for (Peer *p : peers) fds.push_back({sd_bus_get_fd(p->bus), POLLIN, 0});
            poll(fds.data(), fds.size(), 50);
            if (bus->process() < 0) return condition();
            for (Peer *p : peers) p->pump();
        }
        return true;
    }
    bool readable() {
        pollfd p{bus->fd(), POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    Registration focus_signal(std::vector<int32_t> &seen) {
        std::string error;
        auto r = bus->subscribe(kName, kPath, kInterface, "Focus", "i",
                                [&seen](const Values &v) { seen.push_back(std::get<int32_t>(v[0])); }, &error);
        EXPECT_TRUE(r) << error;
        return r;
    }

    PrivateBus daemon;
    std::unique_ptr<Bus> bus;
};

TEST(DBusOpening, NoBusIsAResultOfItsOwnAndNothingIsLaunched) {
    Scratch scratch;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    std::string saved_runtime = runtime ? runtime : "";
    struct Case {
        const char *session_address;  // null: unset
        const char *runtime_dir;
        Bus::Opened expected;
    } cases[] = {
        {nullptr, nullptr, Bus::Opened::no_bus},
        {nullptr, "", Bus::Opened::no_bus},
        {nullptr, scratch.path().c_str(), Bus::Opened::no_bus},  // no bus socket in it
        {"unix:path=/nonexistent/socket", nullptr, Bus::Opened::no_bus},
    };
    for (const Case &c : cases) {
        if (c.session_address) setenv("DBUS_SESSION_BUS_ADDRESS", c.session_address, 1);
        else unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.runtime_dir) setenv("XDG_RUNTIME_DIR", c.runtime_dir, 1);
        else unsetenv("XDG_RUNTIME_DIR");
        auto opening = Bus::open(BusKind::session);
        EXPECT_EQ(opening.result, c.expected) << opening.problem;
        EXPECT_FALSE(opening.bus);
        EXPECT_FALSE(opening.problem.empty());
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    // The system bus from its variable.
    PrivateBus system("system");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system.address().c_str(), 1);
    auto opening = Bus::open(BusKind::system);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_EQ(opening.result, Bus::Opened::ok) << opening.problem;
    EXPECT_EQ(opening.bus->unique_name().rfind(":", 0), 0u);
}

// Another user's bus where the user's session bus is looked for: named by
// the address, in a runtime folder that is theirs (a shared one), or by a
// socket in the user's own folder that their daemon serves (a link or a
// file put there, the path swapped after a check). Each is refused, by the
// folder's or the socket's owner and, whatever the path said, by who runs
// the daemon; a system bus must be root's (or the user's own).
TEST(DBusOpening, AnotherUsersBusIsRefusedWhereverItIsFound) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's bus needs root to stage";
    const uid_t other = 65534;
    PrivateBus theirs("session", {}, other);
    Scratch own;  // the user's own private runtime folder
    std::string planted = own.path() + "/bus";
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    std::string saved_runtime = runtime ? runtime : "";
    struct Case {
        const char *what;
        BusKind kind;
        std::string address;  // empty: unset
        std::string runtime_dir;  // empty: unset
        std::function<void()> stage;
        Bus::Opened expected;
        std::string said;
    } cases[] = {
        {"their bus by its address", BusKind::session, theirs.address(), "", [] {}, Bus::Opened::failed,
         "runs as uid 65534, not as this user"},
        {"their runtime folder", BusKind::session, "", theirs.folder(), [] {}, Bus::Opened::no_bus,
         "XDG_RUNTIME_DIR: " + theirs.folder() + " belongs to uid 65534"},
        {"a relative runtime folder", BusKind::session, "", "relative", [] {}, Bus::Opened::no_bus,
         "XDG_RUNTIME_DIR=relative is not an absolute path"},
        {"their socket in the user's folder", BusKind::session, "", own.path(),
         [&] { ASSERT_EQ(link(theirs.socket().c_str(), planted.c_str()), 0); }, Bus::Opened::failed,
         planted + " belongs to uid 65534, not to this user"},
        {"the same socket handed to the user, still their daemon", BusKind::session, "", own.path(),
         [&] { ASSERT_EQ(chown(planted.c_str(), 0, 0), 0); }, Bus::Opened::failed, "runs as uid 65534"},
        {"their bus as the system bus", BusKind::system, theirs.address(), "", [] {}, Bus::Opened::failed,
         "runs as uid 65534"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.stage();
        const char *variable = c.kind == BusKind::session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (!c.address.empty()) setenv(variable, c.address.c_str(), 1);
        if (!c.runtime_dir.empty()) setenv("XDG_RUNTIME_DIR", c.runtime_dir.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        auto opening = Bus::open(c.kind);
        EXPECT_EQ(opening.result, c.expected) << opening.problem;
        EXPECT_FALSE(opening.bus);
        EXPECT_NE(opening.problem.find(c.said), std::string::npos) << opening.problem;
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
}

// The heart of it: a signal counts only from the unique name that owns the
// well-known name now, however it reaches us.
TEST_F(DBusClient, SignalsCountOnlyFromTheCurrentOwnerOfTheName) {
    Peer owner(daemon.address()), impostor(daemon.address());
    owner.own(kName);
    std::vector<int32_t> seen;
    Registration r = focus_signal(seen);
    EXPECT_EQ(bus->owner(kName), owner.unique());

    impostor.focus(200);                        // a broadcast look-alike
    impostor.focus(201, bus->unique_name().c_str());  // sent straight to us
    // A NameOwnerChanged of its own making, naming itself the owner.
    sd_bus_message *m = nullptr;
    sd_bus_message_new_signal(impostor.bus, &m, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged");
    sd_bus_message_set_destination(m, bus->unique_name().c_str());
    sd_bus_message_append(m, "sss", kName, owner.unique().c_str(), impostor.unique().c_str());
    sd_bus_send(impostor.bus, m, nullptr);
    sd_bus_message_unref(m);
    impostor.focus(202, bus->unique_name().c_str());
    owner.focus(100);
    ASSERT_TRUE(until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<int32_t>{100});
    EXPECT_EQ(bus->owner(kName), owner.unique());
    EXPECT_EQ(bus->dropped(), 3u);  // 201, the forged change, 202; the bus never passed 200 on

    // The name changes hands: the new owner counts, the old one no longer.
    owner.release(kName);
    impostor.own(kName);
    ASSERT_TRUE(until([&] { return bus->owner(kName) == impostor.unique(); }));
    owner.focus(101, bus->unique_name().c_str());
    impostor.focus(203);
    ASSERT_TRUE(until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<int32_t>{100, 203}));
    EXPECT_EQ(bus->dropped(), 4u);

    // Nothing arrives any more: the descriptor stays quiet.
    EXPECT_EQ(bus->process(), 0);
    EXPECT_FALSE(readable());
}

TEST_F(DBusClient, ArgumentsOtherThanDeclaredOrBeyondTheBoundsAreDropped) {
    Peer owner(daemon.address());
    owner.own(kName);
    std::vector<int32_t> seen;
    Registration r = focus_signal(seen);
    auto send = [&](const char *types, auto... args) {
        sd_bus_message *m = nullptr;
        sd_bus_message_new_signal(owner.bus, &m, kPath, kInterface, "Focus");
        sd_bus_message_append(m, types, args...);
        sd_bus_send(owner.bus, m, nullptr);
        sd_bus_message_unref(m);
    };
    std::string huge(vcpb::platform::linux_os::dbus::kMaxStringBytes + 1, 'x');
    send("s", "1234");
    send("ii", 1, 2);
    send("u", 7u);
    send("");
    owner.focus(100);
    ASSERT_TRUE(until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<int32_t>{100});
    EXPECT_EQ(bus->dropped(), 4u);

    std::vector<std::string> names;
    Registration texts = bus->subscribe(kName, kPath, kInterface, "Name", "s",
                                        [&](const Values &v) { names.push_back(std::get<std::string>(v[0])); });
    auto send_name = [&](const std::string &text) {
        sd_bus_emit_signal(owner.bus, kPath, kInterface, "Name", "s", text.c_str());
    };
    send_name(huge);
    send_name(std::string(vcpb::platform::linux_os::dbus::kMaxStringBytes, 'y'));
    ASSERT_TRUE(until([&] { return !names.empty(); }));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size(), vcpb::platform::linux_os::dbus::kMaxStringBytes);
    EXPECT_EQ(bus->dropped(), 5u);
}

// Our own object, called back by the peer (as a compositor's script does);
// anyone else is refused and its call runs nothing.
TEST_F(DBusClient, AnExportedMethodRunsOnlyForTheOwnerOfTheName) {
    Peer owner(daemon.address()), impostor(daemon.address());
    owner.own(kName);
    std::string ours = "org.example.Watcher.test";
    ASSERT_TRUE(bus->request_name(ours));
    {
        // The name is ours alone.
        auto second = Bus::open(BusKind::session);
        ASSERT_TRUE(second.bus);
        EXPECT_FALSE(second.bus->request_name(ours));
    }
    std::vector<int32_t> seen;
    Registration r = bus->export_method(kName, "/Watcher", "org.example.Watcher", "Activated", "i",
                                        [&](const Values &v) { seen.push_back(std::get<int32_t>(v[0])); });
    ASSERT_TRUE(r);

    struct Outcome {
        bool done = false;
        std::string error;
    };
    auto call = [&](Peer &from, const char *types, int32_t pid, Outcome &out) {
        sd_bus_call_method_async(
            from.bus, nullptr, ours.c_str(), "/Watcher", "org.example.Watcher", "Activated",
            [](sd_bus_message *m, void *userdata, sd_bus_error *) {
                auto *o = static_cast<Outcome *>(userdata);
                const sd_bus_error *e = sd_bus_message_get_error(m);
                o->error = e && e->name ? e->name : "";
                o->done = true;
                return 0;
            },
            &out, types, pid);
    };
    Outcome refused, wrong_types, accepted;
    call(impostor, "i", 200, refused);
    call(owner, "u", 7, wrong_types);
    call(owner, "i", 100, accepted);
    ASSERT_TRUE(until([&] { return refused.done && wrong_types.done && accepted.done; }, {&owner, &impostor}));
    EXPECT_EQ(refused.error, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(wrong_types.error, "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(accepted.error, "");
    EXPECT_EQ(seen, std::vector<int32_t>{100});
    EXPECT_EQ(bus->dropped(), 2u);
}

// What arrives while a call waits for its reply is held by sd-bus, with the
// socket quiet; the descriptor must still say so, or it waits for the next
// message.
TEST_F(DBusClient, SignalsThatArriveDuringACallAreDeliveredAfterIt) {
    Peer owner(daemon.address());
    owner.own(kName);
    std::vector<int32_t> seen;
    Registration r = focus_signal(seen);
    bus->process();
    ASSERT_FALSE(readable());
    owner.focus(100);
    // The signal is in our socket; the call reads it along with its reply.
    std::string error;
    auto id = bus->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", "", {},
                        &error);
    ASSERT_TRUE(id) << error;
    ASSERT_EQ(id->size(), 1u);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(readable());
    EXPECT_EQ(bus->process(), 1);
    EXPECT_EQ(seen, std::vector<int32_t>{100});
    EXPECT_FALSE(readable());
}

TEST_F(DBusClient, CallsReportThePeersErrorOrTheirBound) {
    Peer silent(daemon.address());  // owns a name and never answers
    silent.own(kName);
    std::string error;
    EXPECT_FALSE(bus->call("org.example.Nobody", "/", "org.example.X", "Y", "", {}, &error));
    EXPECT_EQ(error.rfind("org.freedesktop.DBus.Error.ServiceUnknown", 0), 0u) << error;
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(bus->call(kName, "/", "org.example.X", "Y", "s", {std::string("a")}, &error, 200));
    EXPECT_LT(std::chrono::steady_clock::now() - started, kBound);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(bus->call(kName, "/", "org.example.X", "Y", "i", {std::string("not an int")}, &error));
}

TEST_F(DBusClient, ARegistrationMayEndInsideItsOwnHandler) {
    Peer owner(daemon.address());
    owner.own(kName);
    std::vector<int32_t> seen;
    Registration r;
    r = bus->subscribe(kName, kPath, kInterface, "Focus", "i", [&](const Values &v) {
        seen.push_back(std::get<int32_t>(v[0]));
        r.reset();
    });
    owner.focus(100);
    owner.focus(101);
    ASSERT_TRUE(until([&] { return !seen.empty(); }));
    owner.focus(102);
    std::vector<int32_t> later;
    Registration witness = focus_signal(later);
    owner.focus(103);
    ASSERT_TRUE(until([&] { return !later.empty(); }));
    EXPECT_EQ(seen, std::vector<int32_t>{100});
    EXPECT_EQ(later, std::vector<int32_t>{103});
}

TEST_F(DBusClient, ALostBusIsReportedOnceAndTheDescriptorGoesQuiet) {
    std::vector<int32_t> seen;
    Registration r = focus_signal(seen);
    daemon.stop();
    ASSERT_TRUE(until([&] { return bus->lost(); }));
    EXPECT_EQ(bus->process(), -1);
    EXPECT_FALSE(readable());
    std::string error;
    EXPECT_FALSE(bus->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", "", {},
                           &error));
}

}  // namespace

namespace {

using vcpb::platform::linux_os::BusWindows;
using vcpb::platform::linux_os::parse_reported_pid;

// What a compositor's script sends is checked as any peer's input: a
// process id that is not one names no process, and a window key past the
// bound names no window.
TEST(BusReportedWindows, ProcessIdsAndKeysWithinTheirBounds) {
    struct Case {
        const char *text;
        std::optional<uint32_t> pid;
    } cases[] = {
        {"1234", 1234u}, {"4194304", 4194304u}, {"0", std::nullopt},  {"4194305", std::nullopt},
        {"", std::nullopt}, {"-5", std::nullopt}, {"12a", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(parse_reported_pid(c.text), c.pid) << c.text;

    BusWindows windows;
    auto a = windows.report("{a}", 10u), b = windows.report("{b}", std::nullopt), again = windows.report("{a}", 11u);
    ASSERT_TRUE(a && b && again);
    EXPECT_EQ(again->window, a->window);  // one window, one id
    EXPECT_NE(b->window, a->window);
    EXPECT_EQ(windows.window(a->window).pid, std::optional<uint32_t>(11u));  // what was said last
    EXPECT_EQ(windows.window(b->window).pid, std::nullopt);
    EXPECT_FALSE(windows.report(std::string(BusWindows::kMaxKeyBytes + 1, 'k'), 1u));
    EXPECT_FALSE(windows.report("", 1u));
}

}  // namespace
