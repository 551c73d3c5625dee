// vcpctl watch end to end on sway: the real binary on the emulated machine
// (whose monitor counts every Set VCP), with a real headless sway whose
// focus the test moves between Wayland and Xwayland windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"
#include "start_desktop.h"
#include "sway_session.h"
#include "testbed.h"
#include "vcpctl_child.h"

namespace {

namespace emu = vcpb::emulator;
using desktop_test::SwaySession;
using desktop_test::Watch;
using testing::HasSubstr;
using testing::IsEmpty;
using Writes = std::vector<std::pair<uint8_t, uint16_t>>;

class VcpctlOnSway : public desktop_test::WatchOnEmulatedMonitor {
   protected:
    VcpctlOnSway()
        : WatchOnEmulatedMonitor(R"({"default_mode": 1, "profiles": [{"executable": "Racer.EXE", "mode": 3},)"
                                 R"({"executable": "painter", "mode": 5}, {"executable": "finish", "mode": 7}]})") {}

    // After quick switches begun at output offset `from`: the watch ends on
    // the last one's report (a source may skip those before it, never
    // reorder them), and reports nothing after it until the next change,
    // made by an application focused only now.
    void expect_last_report(SwaySession &sway, Watch &w, std::size_t from, const std::string &last, uint16_t mode) {
        ASSERT_TRUE(w.wait_for_output(last, from)) << w.output();
        std::size_t after = w.output().find(last, from) + last.size();
        auto finish = sway.launch("finish");
        sway.focus(finish.pid);
        ASSERT_TRUE(w.wait_for_output("foreground: finish\n  display mode now 7", after)) << w.output();
        EXPECT_EQ(w.output().substr(after, w.output().find("foreground: finish", after) - after).find("foreground:"),
                  std::string::npos)
            << w.output();
        Writes log = set_log();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2], (std::pair<uint8_t, uint16_t>{0xE0, mode}));
    }
    // The watch, started and announced.
    std::unique_ptr<Watch> watch() {
        auto w = std::make_unique<Watch>(std::vector<std::string>{"watch", "--profiles", profiles});
        EXPECT_TRUE(w->wait_for_output("Ctrl+C ends\n")) << w->output();
        return w;
    }
};

TEST_F(VcpctlOnSway, WaylandAndXwaylandWindowsGetTheirModesByExecutableUntilInterrupted) {
    SwaySession sway;
    START_DESKTOP(sway);
    // The file names differ in case from the table's; the app_ids name
    // the other application, and count for nothing.
    auto racer = sway.launch("racer.exe", {"--app-id", "painter"});
    auto editor = sway.launch("editor", {"--app-id", "Racer.EXE"});
    auto painter = sway.launch_x11("Painter");

    auto w = watch();
    EXPECT_THAT(w->output(), HasSubstr("desktop source: sway IPC"));
    // Each report is awaited before the next change: changes that come
    // while one is handled are handled with it, and reported once.
    sway.focus(racer.pid);
    ASSERT_TRUE(w->wait_for_output("foreground: racer.exe\n  display mode now 3\n  matched application: racer.exe"))
        << w->output();
    sway.focus(editor.pid);
    ASSERT_TRUE(w->wait_for_output("foreground: editor\n  display mode now 1\n")) << w->output();
    sway.focus(painter.pid);
    ASSERT_TRUE(w->wait_for_output("foreground: Painter\n  display mode now 5\n")) << w->output();
    EXPECT_EQ(set_log(), (Writes{{0xE0, 3}, {0xE0, 1}, {0xE0, 5}}));

    EXPECT_EQ(w->stop(SIGINT), 0) << w->output();
    EXPECT_THAT(w->output(), HasSubstr("stopped: the watcher is removed"));
    EXPECT_EQ(set_log().size(), 3u) << "neither installing nor removing the watcher writes a mode";
}

TEST_F(VcpctlOnSway, AWindowWhoseClientHasExitedGetsTheDefaultAlsoWhenInFrontAtTheStart) {
    SwaySession sway;
    START_DESKTOP(sway);
    auto painter = sway.launch_x11("painter");
    auto orphan = sway.launch("Racer.EXE", {}, /*orphan=*/true);
    sway.focus(orphan.pid);

    auto w = watch();
    sway.focus(painter.pid);
    ASSERT_TRUE(sets(1));
    sway.focus(orphan.pid);
    ASSERT_TRUE(sets(2));
    ASSERT_TRUE(w->wait_for_output("display mode now 1")) << w->output();
    EXPECT_EQ(set_log(), (Writes{{0xE0, 5}, {0xE0, 1}})) << "the dead process's name is never looked up anew";
    EXPECT_EQ(w->stop(SIGINT), 0) << w->output();
}

TEST_F(VcpctlOnSway, AKilledApplicationInFrontDoesNotStopTheWatcher) {
    SwaySession sway;
    START_DESKTOP(sway);
    auto racer = sway.launch("Racer.EXE");
    auto painter = sway.launch("Painter");
    auto w = watch();
    sway.focus(racer.pid);
    ASSERT_TRUE(sets(1));
    sway.kill_app(racer);
    sway.focus(painter.pid);
    ASSERT_TRUE(w->wait_for_output("display mode now 5")) << w->output();
    EXPECT_EQ(set_log().back(), (std::pair<uint8_t, uint16_t>{0xE0, 5}));
    EXPECT_EQ(w->stop(SIGINT), 0) << w->output();
}

TEST_F(VcpctlOnSway, TheLastOfQuickSwitchesWins) {
    SwaySession sway;
    START_DESKTOP(sway);
    auto racer = sway.launch("Racer.EXE");
    auto painter = sway.launch("painter");
    auto editor = sway.launch("editor");
    auto w = watch();
    std::size_t from = w->output().size();
    sway.focus_in_turn({racer.pid, editor.pid, painter.pid, racer.pid, editor.pid, painter.pid});
    expect_last_report(sway, *w, from, "foreground: painter\n  display mode now 5\n", 5);
    EXPECT_EQ(w->stop(SIGINT), 0) << w->output();
}

// The IPC socket is believed only when it is the user's own: one that
// another user made could name any process. No sway is needed to show it.
TEST_F(VcpctlOnSway, ASocketOfAnotherUserIsNotListenedTo) {
    std::string path = scratch.path() + "/sway-ipc.sock";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    emu::RunOptions options;
    options.unset.push_back("VCPB_PLATFORM");
    options.set = {"SWAYSOCK=" + path, "VCPB_DESKTOP_SOURCE=sway"};
    auto r = emu::run({VCPCTL_BINARY, "watch", "--profiles", profiles}, options);
    close(fd);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("sway IPC: SWAYSOCK=" + path + " belongs to another user (uid 65534)"));
    EXPECT_EQ(monitor->snapshot().sets, 0u);
}

// Another user's sway, with the application of a profile in front, where
// the user's variables lead: through a folder link that user controls
// (SWAYSOCK), by a socket path (WAYLAND_DISPLAY), or in a runtime folder
// that is not the user's (XDG_RUNTIME_DIR). The check of SWAYSOCK's path
// and the connection may meet different sockets when the link changes in
// between; that moment is staged by handing the socket file to the user
// while their sway still serves it. Each is refused by who runs the server,
// and nothing is switched.
TEST_F(VcpctlOnSway, AnotherUsersCompositorIsRefusedWhereverThePathLeads) {
    const uid_t other = 65534;
    SwaySession theirs(other);
    START_DESKTOP(theirs);
    auto racer = theirs.launch("Racer.EXE");
    theirs.focus(racer.pid);
    namespace fs = std::filesystem;
    fs::path socket(theirs.socket()), wayland(getenv("WAYLAND_DISPLAY"));
    ASSERT_EQ(chown(socket.c_str(), getuid(), getgid()), 0);
    std::string link = scratch.path() + "/shared";
    fs::create_directory_symlink(socket.parent_path(), link);
    ASSERT_EQ(lchown(link.c_str(), other, other), 0);
    std::string through_link = link + "/" + socket.filename().string();

    struct Case {
        std::vector<std::string> set;
        std::string said;
    };
    const std::vector<Case> cases{
        {{"VCPB_DESKTOP_SOURCE=sway", "SWAYSOCK=" + through_link},
         "the sway server on SWAYSOCK=" + through_link + " runs as uid 65534, not as this user"},
        {{"VCPB_DESKTOP_SOURCE=wlr", "WAYLAND_DISPLAY=" + wayland.string()},
         "the compositor of WAYLAND_DISPLAY=" + wayland.string() + " runs as uid 65534, not as this user"},
        {{"VCPB_DESKTOP_SOURCE=wlr", "WAYLAND_DISPLAY=" + wayland.filename().string(),
          "XDG_RUNTIME_DIR=" + wayland.parent_path().string()},
         "XDG_RUNTIME_DIR: " + wayland.parent_path().string() + " belongs to uid 65534"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        emu::RunOptions options;
        options.unset.push_back("VCPB_PLATFORM");
        options.set = c.set;
        options.timeout = std::chrono::seconds(10);  // a watch that took it would run on
        auto r = emu::run({VCPCTL_BINARY, "watch", "--profiles", profiles}, options);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.said)) << r.err;
    }
    EXPECT_EQ(monitor->snapshot().sets, 0u);
}

}  // namespace

namespace {

// Where a compositor names no process, the application is its app_id, or
// the executable its desktop entry runs; sway offers that protocol too.
TEST_F(VcpctlOnSway, TheWlrSourceMatchesTheDesktopEntrysExecutableOrTheAppId) {
    std::string share = scratch.path() + "/share";
    std::filesystem::create_directories(share + "/applications");
    std::ofstream(share + "/applications/racing-game.desktop")
        << "[Desktop Entry]\nName=Racing\n\n[Desktop Action fast]\nExec=/usr/bin/other\n";
    std::ofstream(share + "/applications/org.example.Racing.desktop")
        << "[Desktop Entry]\nName=Racing\nExec[de]=/usr/bin/other\nExec=env GAME=1 \"/opt/games/Racer.EXE\" %U\n";
    setenv("XDG_DATA_DIRS", share.c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch.path() + "/no-home").c_str(), 1);
    setenv("VCPB_DESKTOP_SOURCE", "wlr", 1);
    SwaySession sway;
    START_DESKTOP(sway);
    auto game = sway.launch("game", {"--app-id", "org.example.Racing"});
    auto tool = sway.launch("tool", {"--app-id", "PAINTER"});
    auto editor = sway.launch("editor", {"--app-id", "racing-game"});  // an entry that runs nothing

    auto w = watch();
    unsetenv("VCPB_DESKTOP_SOURCE");
    unsetenv("XDG_DATA_DIRS");
    unsetenv("XDG_DATA_HOME");
    EXPECT_THAT(w->output(), HasSubstr("desktop source: wlr foreign-toplevel"));
    sway.focus(game.pid);
    ASSERT_TRUE(w->wait_for_output("foreground: Racer.EXE\n  display mode now 3\n")) << w->output();
    sway.focus(tool.pid);
    ASSERT_TRUE(w->wait_for_output("foreground: PAINTER\n  display mode now 5\n")) << w->output();
    sway.focus(editor.pid);
    const std::string third = "foreground: racing-game\n  display mode now 1\n";
    ASSERT_TRUE(w->wait_for_output(third)) << w->output();
    EXPECT_EQ(set_log(), (Writes{{0xE0, 3}, {0xE0, 5}, {0xE0, 1}}));
    std::size_t from = w->output().find(third) + third.size();
    sway.focus_in_turn({game.pid, editor.pid, tool.pid});
    expect_last_report(sway, *w, from, "foreground: PAINTER\n  display mode now 5\n", 5);
    EXPECT_EQ(w->stop(SIGINT), 0) << w->output();
}

}  // namespace

namespace {

TEST_F(VcpctlOnSway, DoctorNamesTheDesktopSourceAndWhenItIsTheWeakerMatch) {
    SwaySession sway;
    START_DESKTOP(sway);
    struct Case {
        std::vector<std::string> set, unset;
        std::string said;
    };
    const std::vector<Case> cases{
        {{}, {}, "focus changes from sway IPC, with each window's process as the compositor names it"},
        {{"VCPB_DESKTOP_SOURCE=wlr"}, {}, "matched by the program its desktop entry runs (Exec=) or else its app_id, a weaker match"},
        {{"WAYLAND_DISPLAY=" + sway.socket() + "-none"}, {"SWAYSOCK", "DISPLAY"},
         "offers none of the ways the watcher knows (sway IPC: SWAYSOCK is not set; KWin script: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        emu::RunOptions options;
        options.unset = c.unset;
        options.unset.push_back("VCPB_PLATFORM");
        options.set = c.set;
        auto r = emu::run({VCPCTL_BINARY, "doctor"}, options);
        EXPECT_THAT(r.out, HasSubstr(c.said)) << r.out << r.err;
    }
}

// sway going away ends the watch with a reason, as the X server does.
// As with an X server that goes away, the watch says so once and waits for
// a desktop to come back; Ctrl+C still ends it cleanly.
TEST_F(VcpctlOnSway, SwayGoingAwayIsToldOnceAndWaitedFor) {
    auto sway = std::make_unique<SwaySession>();
    START_DESKTOP(*sway);
    auto w = watch();
    sway.reset();
    ASSERT_TRUE(w->wait_for_output("sway IPC went away; waiting for the desktop to come back")) << w->output();
    EXPECT_EQ(w->stop(SIGINT), 0) << w->output();
    std::string out = w->output();
    EXPECT_EQ(out.find("went away"), out.rfind("went away")) << out;
    EXPECT_EQ(monitor->snapshot().sets, 0u);
}

}  // namespace
