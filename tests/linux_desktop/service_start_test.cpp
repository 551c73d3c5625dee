// How the service starts and what it refuses to start on: the bus starts
// it on a client's first call (its activation file), one service per
// session, the peer's name never taken from its owner, a bus that is not
// the user's own refused; and once started, silence: no exchange on any bus
// and no wake-up of the process while nobody asks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "process.h"
#include "service_fixture.h"

namespace {

namespace emu = vcpb::emulator;
using namespace service_test;
using namespace std::chrono_literals;
using testing::HasSubstr;

class ServiceStart : public ServiceTest {
   protected:
    void SetUp() override {
        ServiceTest::SetUp();
        bed.add_card();
        emu::Testbed::ConnectorOptions a;
        a.edid = emu::make_edid("QVA", 1, 1, "LEFT");
        left = add_monitor("DP-1", 0, a);
        left_path = monitor_path(a.edid);
        own_platform.unset.push_back("VCPB_PLATFORM");
    }
    emu::Run serve(const std::vector<std::string> &args = {}, std::vector<std::string> env = {}) {
        std::vector<std::string> argv{VCPCTL_BINARY, "serve"};
        argv.insert(argv.end(), args.begin(), args.end());
        emu::RunOptions options = own_platform;
        options.set = std::move(env);
        options.timeout = 20s;
        return emu::run(argv, options);
    }
    emu::Display left;
    std::string left_path;
    emu::RunOptions own_platform;
};

// A process's count of voluntary context switches: each time it slept.
long voluntary_switches(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

TEST_F(ServiceStart, OnceStartedItIsSilentWhileNobodyAsks) {
    start();
    // What the start itself still does (its last reply, the wait after its
    // last exchange) is over once the count stands still for a moment; from
    // then on nobody asks.
    long switches = voluntary_switches(served->pid());
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(250ms);
        long now = voluntary_switches(served->pid());
        if (now == switches) break;
        switches = now;
    }
    unsigned requests = bed.requests();
    ASSERT_GE(switches, 0);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(bed.requests(), requests) << "no exchange on any bus";
    EXPECT_EQ(voluntary_switches(served->pid()), switches) << "no wake-up of the process";
}

TEST_F(ServiceStart, APollRunsWhileItsClientStaysOnTheBusAndTheMonitorIsAwake) {
    start();
    auto poller = std::make_unique<Client>(session->address());
    poller->listen();
    Answer a = poller->call(left_path, kMonitorInterface, "WatchVcp", "yu", 0x10, 10u);
    ASSERT_TRUE(a) << a.message;
    left.monitor->with_lock([](emu::Monitor &m) { m.vcp[0x10].current = 77; });  // its own buttons
    ASSERT_TRUE(poller->wait_until(
        [&] {
            for (auto &h : poller->heard_member("VcpChanged"))
                if (h.text == "16 77 'read' ''") return true;
            return false;
        },
        12s));
    // The monitor reports it is in standby: no poll wakes it.
    ASSERT_TRUE(client->call(left_path, kMonitorInterface, "SetVcp", "yqsu", 0xD6, 4, "test", 0u));
    unsigned gets = left.monitor->snapshot().gets;
    std::this_thread::sleep_for(11s);
    EXPECT_EQ(left.monitor->snapshot().gets, gets) << "polled while the monitor reported it was asleep";
    // Awake again, and the client leaves the bus: the poll ends with it.
    ASSERT_TRUE(client->call(left_path, kMonitorInterface, "SetVcp", "yqsu", 0xD6, 1, "test", 0u));
    poller.reset();
    gets = left.monitor->snapshot().gets;
    std::this_thread::sleep_for(11s);
    EXPECT_EQ(left.monitor->snapshot().gets, gets) << "polled for a client that left";
}

TEST_F(ServiceStart, DoctorSaysItRuns) {
    start();
    auto r = emu::run({VCPCTL_BINARY, "doctor"}, own_platform);
    EXPECT_THAT(r.out, HasSubstr("session service: note: org.vcpbridge.Displays1 runs on the session bus (:1."));
    EXPECT_THAT(r.out, HasSubstr("process " + std::to_string(served->pid()) + ")"));
}

TEST_F(ServiceStart, OneServicePerSessionAndThePeersNameIsNeverTakenFromItsOwner) {
    start();
    auto second = serve();
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_THAT(second.err, HasSubstr("another process already serves org.vcpbridge.Displays1"));
    EXPECT_EQ(stop(), 0);
    served.reset();

    // The peer's own service runs: --ddcutil-compatible refuses, and takes
    // nothing meanwhile.
    Client peer(session->address());
    ASSERT_GT(sd_bus_request_name(peer.bus(), "com.ddcutil.DdcutilService", 0), 0);
    auto refused = serve({"--ddcutil-compatible"});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_THAT(refused.err, HasSubstr("another process owns com.ddcutil.DdcutilService (" + peer.unique() + ")"));
    Answer owner = client->call_to("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", "s", kName);
    ASSERT_TRUE(owner);
    EXPECT_EQ(Client::describe(owner.reply), "false");
    // Without the flag the service runs beside the peer and leaves its name alone.
    start();
    Answer peer_owner = client->call_to("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "GetNameOwner", "s", "com.ddcutil.DdcutilService");
    ASSERT_TRUE(peer_owner);
    EXPECT_EQ(Client::describe(peer_owner.reply), "'" + peer.unique() + "'");
}

TEST_F(ServiceStart, ABusThatIsNotTheUsersOwnIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a bus as another user";
    // A bus daemon of the user nobody, on a socket root can reach.
    char name[] = "/tmp/vcpb-nobody-bus-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    std::string folder = name;
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    std::string config = folder + "/bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << folder
                          << "/socket</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    pid_t daemon = desktop_test::spawn({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "dbus-daemon",
                                        "--config-file=" + config, "--nofork", "--nopidfile"});
    ASSERT_GT(daemon, 0);
    auto deadline = std::chrono::steady_clock::now() + desktop_test::kBound;
    struct stat st {};
    while (stat((folder + "/socket").c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    auto r = serve({}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder + "/socket"});
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("runs as uid 65534, not as this user"));
    EXPECT_EQ(left.monitor->snapshot().requests, 0u) << "no monitor was touched";
}

TEST_F(ServiceStart, TheBusStartsItOnAClientsFirstCall) {
    // A bus that knows the service's activation file (as the package
    // installs it, naming the build's vcpctl) and starts it with its own
    // environment, to which the emulated machine is added as a desktop adds
    // its session's variables (dbus-update-activation-environment).
    unsetenv("VCPB_PLATFORM");
    desktop_test::PrivateBus activating("session", {VCPB_ACTIVATION_FILE});
    Client caller(activating.address());
    sd_bus_message *update = nullptr;
    sd_bus_message_new_method_call(caller.bus(), &update, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "UpdateActivationEnvironment");
    sd_bus_message_open_container(update, 'a', "{ss}");
    for (const char *name : {"LD_PRELOAD", "UMOCKDEV_DIR"})
        if (const char *value = getenv(name)) sd_bus_message_append(update, "{ss}", name, value);
    sd_bus_message_close_container(update);
    ASSERT_GE(sd_bus_call(caller.bus(), update, 0, nullptr, nullptr), 0);
    sd_bus_message_unref(update);
    Answer found = caller.call(kManager, kManagerInterface, "FindMonitor", "s", "card0-DP-1");
    ASSERT_TRUE(found) << found.error << ": " << found.message;
    EXPECT_EQ(Client::describe(found.reply), "'" + left_path + "'");
    Answer pid = caller.call_to("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetConnectionUnixProcessID", "s", kName);
    ASSERT_TRUE(pid);
    uint32_t started = 0;
    sd_bus_message_read(pid.reply, "u", &started);
    ASSERT_GT(started, 0u);
    EXPECT_TRUE(caller.wait_until([&] { return caller.u16_property(left_path, "Brightness") == 50; }));
    // Its bus gone, it ends.
    activating.stop();
    // Running, not a zombie left for its parent, the bus, to reap.
    auto alive = [&] {
        std::ifstream stat("/proc/" + std::to_string(started) + "/stat");
        std::string pid, name, state;
        return stat >> pid >> name >> state && state != "Z";
    };
    auto deadline = std::chrono::steady_clock::now() + desktop_test::kBound;
    while (alive() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(alive()) << "vcpctl serve outlived its bus";
}

}  // namespace
