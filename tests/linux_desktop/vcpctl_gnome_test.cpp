// vcpctl watch end to end on GNOME Shell, over two logins: in the first,
// the Shell runs without our extension and watch installs and enables it
// for the user; in the next (a new Shell with the same home), the display
// mode follows the focus. The real binary on the emulated machine; windows
// get the focus through a test extension of our own.
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "bus_peer.h"
#include "gnome_session.h"
#include "process.h"
#include "start_desktop.h"
#include "vcpctl_desktop_fixture.h"

namespace {

namespace emu = vcpb::emulator;
namespace fs = std::filesystem;
using desktop_test::GnomeSession;
using desktop_test::Writes;
using testing::HasSubstr;

constexpr const char *kUuid = "focus@vcpbridge";

class VcpctlOnGnome : public desktop_test::VcpctlOnDesktop {
   protected:
    void SetUp() override {
        VcpctlOnDesktop::SetUp();
        START_DESKTOP(gnome);
    }
    emu::Run vcpctl(const std::vector<std::string> &args) {
        emu::RunOptions options;
        options.unset.push_back("VCPB_PLATFORM");
        std::vector<std::string> argv{VCPCTL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return emu::run(argv, options);
    }
    // The first login's watch: sets the extension up and, with no other
    // desktop to watch, ends.
    void first_login() {
        EXPECT_THAT(vcpctl({"doctor"}).out, HasSubstr(std::string("our extension ") + kUuid + " is not installed"));
        auto r = vcpctl({"watch", "--profiles", profiles});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr(std::string("vcpctl: the GNOME Shell extension ") + kUuid + " is installed in " +
                                     gnome.data_home() + "/gnome-shell/extensions/" + kUuid +
                                     " and enabled; GNOME Shell starts it at the next login"));
        EXPECT_THAT(vcpctl({"doctor"}).out, HasSubstr("enabled, but not running yet"));
    }
    GnomeSession gnome;
};

TEST_F(VcpctlOnGnome, WatchSetsUpTheExtensionAndFromTheNextLoginOnTheModeFollowsTheFocus) {
    first_login();
    std::string folder = gnome.data_home() + "/gnome-shell/extensions/" + kUuid;
    EXPECT_TRUE(fs::is_regular_file(folder + "/metadata.json"));
    EXPECT_TRUE(fs::is_regular_file(folder + "/extension.js"));
    // The user's other extensions stay enabled.
    EXPECT_EQ(gnome.enabled_extensions(), std::string("['activate@vcpbridge-test', '") + kUuid + "']");
    EXPECT_EQ(monitor->snapshot().sets, 0u);

    gnome.logout();
    std::string why;
    ASSERT_TRUE(gnome.login(&why)) << why;
    EXPECT_THAT(vcpctl({"doctor"}).out, HasSubstr(std::string("our extension ") + kUuid + " is running"));
    auto racer = gnome.launch("racer.exe");
    auto editor = gnome.launch("editor");
    auto painter = gnome.launch("painter");
    auto orphan = gnome.launch("Racer.EXE", {"--orphan"});
    gnome.activate({editor.pid});
    auto w = watch();
    EXPECT_THAT(w->output(), HasSubstr("desktop source: GNOME Shell extension"));
    gnome.activate({racer.pid});
    ASSERT_TRUE(sets(1));
    gnome.activate({editor.pid});
    ASSERT_TRUE(sets(2));
    gnome.activate({orphan.pid});  // its client has exited: the default
    ASSERT_TRUE(sets(3));
    gnome.activate({racer.pid, editor.pid, painter.pid, racer.pid, editor.pid, painter.pid});
    ASSERT_TRUE(w->wait_for_output("foreground: painter\n  display mode now 5")) << w->output();
    EXPECT_EQ(w->stop(SIGINT), 0) << w->output();
    Writes log = set_log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(Writes(log.begin(), log.begin() + 3), (Writes{{0xE0, 3}, {0xE0, 1}, {0xE0, 1}}));
    EXPECT_EQ(log.back(), (std::pair<uint8_t, uint16_t>{0xE0, 5}));
    EXPECT_THAT(w->output(), HasSubstr("stopped: the watcher is removed"));
}

// Another client of the session bus broadcasts the extension's signal, and
// sends it straight to the watcher, with a listed application's process.
TEST_F(VcpctlOnGnome, LookAlikeSignalsFromAnotherClientWriteNothing) {
    first_login();
    gnome.logout();
    std::string why;
    ASSERT_TRUE(gnome.login(&why)) << why;
    auto racer = gnome.launch("Racer.EXE");
    auto painter = gnome.launch("painter");
    auto editor = gnome.launch("editor");
    gnome.activate({editor.pid});
    auto w = watch();

    sd_bus *impostor = desktop_test::connect_peer(gnome.bus_address());
    ASSERT_NE(impostor, nullptr);
    ASSERT_GE(sd_bus_emit_signal(impostor, "/org/vcpbridge/Focus", "org.vcpbridge.Focus", "FocusChanged", "is",
                                 static_cast<int32_t>(racer.pid), "1"),
              0);
    EXPECT_EQ(desktop_test::send_focus_to_process(impostor, w->pid(), racer.pid, "2"), 1);
    sd_bus_flush_close_unref(impostor);
    gnome.activate({painter.pid});
    ASSERT_TRUE(sets(1));
    EXPECT_EQ(set_log(), (Writes{{0xE0, 5}}));
    EXPECT_EQ(w->stop(SIGINT), 0) << w->output();
}

// A copy an earlier vcpctl installed for the user runs; watch replaces it
// with this one's (the Shell takes it at the next login), and from then on
// doctor has nothing to say about it.
TEST_F(VcpctlOnGnome, WatchReplacesTheCopyAnEarlierVcpctlInstalled) {
    std::string why;
    ASSERT_TRUE(gnome.login_with_our_extension(&why)) << why;
    std::string folder = gnome.data_home() + "/gnome-shell/extensions/" + kUuid;
    std::ofstream(folder + "/extension.js", std::ios::app) << "// an earlier one\n";
    fs::remove(folder + "/prefs.js");
    gnome.logout();
    ASSERT_TRUE(gnome.login(&why)) << why;
    auto doctor = vcpctl({"doctor"}).out;
    EXPECT_THAT(doctor, HasSubstr(std::string("our extension ") + kUuid +
                                  " is running in GNOME Shell; that copy was "
                                  "installed by an earlier vcpctl: 'vcpctl watch' replaces it"));

    auto w = watch();
    EXPECT_THAT(w->output(), HasSubstr(std::string("vcpctl: the GNOME Shell extension ") + kUuid + " in " + folder +
                                       " is replaced by this vcpctl's; GNOME Shell starts the new one at the next "
                                       "login"));
    EXPECT_EQ(w->stop(SIGINT), 0) << w->output();
    for (const char *file : {"extension.js", "prefs.js", "schemas/gschemas.compiled"}) {
        std::ifstream ours(std::string(VCPB_GNOME_EXTENSION_BUILD) + "/legacy/" + file, std::ios::binary);
        std::ifstream installed(folder + "/" + file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(installed), {}),
                  std::string(std::istreambuf_iterator<char>(ours), {}))
            << file;
    }
    EXPECT_THAT(vcpctl({"doctor"}).out, testing::Not(HasSubstr("earlier vcpctl")));
    EXPECT_EQ(monitor->snapshot().sets, 0u);
}

}  // namespace
