// What the Wayland desktop sources read: sway's IPC (the frames, the two
// messages the sway source understands, a peer that sends what sway never
// would), and the desktop entries through which an app_id names an
// executable.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/events/loop.h"
#include "platform/linux/watcher.h"
#include "platform/linux/desktop/app_ids.h"
#include "platform/linux/desktop/sway_ipc.h"
#include "x_session.h"

namespace {

namespace p = vcpb::platform;
namespace os = vcpb::platform::linux_os;
namespace ipc = vcpb::platform::linux_os::sway_ipc;

// deep(2) is "[[]]": well-formed JSON at any depth, so where it is refused, the nesting is the
// reason.
std::string deep(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(SwayIpc, WindowEventsGiveTheFocusedContainerAndItsProcess) {
    // Three outcomes are kept apart: a focus (id set), a sound message about something else (no
    // id, not malformed), and a message that cannot be used (malformed). A missing pid does not
    // spoil a focus.
    struct Case {
        const char *what;
        std::string payload;
        bool malformed;
        std::optional<uint64_t> id;  // the focus reported, if any
        std::optional<uint32_t> pid;
        std::string app_id;
    };
    const std::vector<Case> cases{
        {"a Wayland window", R"({"change":"focus","container":{"id":7,"pid":1234,"app_id":"editor","shell":"xdg_shell"}})",
         false, 7, 1234, "editor"},
        {"an X11 window", R"({"change": "focus", "container": {"id": 9, "pid": 55, "app_id": null, "shell": "xwayland"}})",
         false, 9, 55, ""},
        {"no process known", R"({"change":"focus","container":{"id":3,"pid":0}})", false, 3, std::nullopt, ""},
        {"a process id the kernel never gives", R"({"change":"focus","container":{"id":3,"pid":4194305}})", false, 3,
         std::nullopt, ""},
        {"escapes in strings", R"({"change":"focus","container":{"id":1,"pid":2,"app_id":"a\u00e9\"\ud83d\ude00"}})",
         false, 1, 2, "a\xc3\xa9\"\xf0\x9f\x98\x80"},
        {"another change", R"({"change":"title","container":{"id":7,"pid":1}})", false, std::nullopt, std::nullopt, ""},
        {"not JSON", "focus", true, std::nullopt, std::nullopt, ""},
        {"cut short", R"({"change":"focus","container":{"id":7,"pid":12)", true, std::nullopt, std::nullopt, ""},
        {"text after the object", R"({"change":"focus","container":{"id":7}} x)", true, std::nullopt, std::nullopt, ""},
        {"no container", R"({"change":"focus"})", true, std::nullopt, std::nullopt, ""},
        {"an id that is no id", R"({"change":"focus","container":{"id":-4,"pid":1}})", true, std::nullopt, std::nullopt, ""},
        {"a fractional process id", R"({"change":"focus","container":{"id":4,"pid":1.5}})", true, std::nullopt,
         std::nullopt, ""},
        {"a change that is not text", R"({"change":1,"container":{"id":4}})", true, std::nullopt, std::nullopt, ""},
        {"nesting no tree reaches", R"({"change":"focus","container":{"id":4},"x":)" + deep(200) + "}", true,
         std::nullopt, std::nullopt, ""},
        {"a control character in a string", "{\"change\":\"fo\x01\"}", true, std::nullopt, std::nullopt, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool malformed = false;
        auto w = ipc::focus_of_window_event(c.payload, &malformed);
        EXPECT_EQ(malformed, c.malformed);
        // Fatal, because the lines below read both optionals; going on with only one of them set
        // would read an empty one.
        ASSERT_EQ(w.has_value(), c.id.has_value());
        if (!w) continue;
        EXPECT_EQ(w->id, *c.id);
        EXPECT_EQ(w->pid, c.pid);
        EXPECT_EQ(w->app_id, c.app_id);
    }
}

TEST(SwayIpc, TheTreeGivesTheFocusedWindowOrNoneWhenAWorkspaceHasIt) {
    // The focused container sits below another container, next to a sibling with a process of its
    // own. The search must go down to id 6 and take pid 11, not stop at 4 or 5.
    const std::string window_deep = R"({"id":1,"type":"root","focused":false,"nodes":[
        {"id":2,"type":"output","nodes":[{"id":3,"type":"workspace","nodes":[
          {"id":4,"type":"con","focused":false,"pid":10},
          {"id":5,"type":"con","focused":false,"nodes":[{"id":6,"type":"con","focused":true,"pid":11}]}]}]}]})";
    auto w = ipc::focus_in_tree(window_deep);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->id, 6u);
    EXPECT_EQ(w->pid, 11u);

    // Floating windows are listed under floating_nodes and not under nodes, which is empty here,
    // so a search of nodes alone would find nothing.
    auto floating = ipc::focus_in_tree(
        R"({"id":1,"type":"root","nodes":[{"id":3,"type":"workspace","nodes":[],"floating_nodes":[{"id":8,"type":"floating_con","focused":true,"pid":12}]}]})");
    ASSERT_TRUE(floating);
    EXPECT_EQ(floating->id, 8u);

    auto workspace = ipc::focus_in_tree(R"({"id":1,"type":"root","nodes":[{"id":3,"type":"workspace","focused":true}]})");
    ASSERT_TRUE(workspace);
    // Id 0 stands for "no window has the focus", which is an answer. A tree that cannot be read
    // gives no value at all, as the two checks below show.
    EXPECT_EQ(workspace->id, 0u);

    EXPECT_FALSE(ipc::focus_in_tree(R"({"id":1,"nodes":[)"));
    EXPECT_FALSE(ipc::focus_in_tree("[" + deep(300) + "]"));
}

TEST(SwayIpc, FramesAreSplitWhereverTheSocketCutsThemAndOversizedOnesSkipped) {
    // The middle payload is one byte over the limit. The reader has to drop it and still find the
    // start of the frame behind it.
    std::string stream = ipc::frame(ipc::kWindowEvent, "first") +
                         ipc::frame(ipc::kWindowEvent, std::string(ipc::kEventLimit + 1, 'x')) +
                         ipc::frame(ipc::kWindowEvent, "second");
    // Pieces of 1 byte cut at each possible place, 5 cuts headers and payloads unevenly, and the
    // full size hands over all three frames in one go.
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}, stream.size()}) {
        SCOPED_TRACE(piece);
        ipc::Reader reader;
        std::vector<std::string> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
            ipc::Message m;
            ipc::Reader::Next next;
            while ((next = reader.next(&m)) == ipc::Reader::Next::message) got.push_back(m.payload);
            // Once the complete messages are taken out, the reader may only ask for more. A
            // skipped or half-received frame must not look like a bad stream.
            ASSERT_EQ(next, ipc::Reader::Next::need_more);
        }
        EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(reader.skipped(), 1u);
    }
    ipc::Reader reader;
    // Only the sixth byte differs from the "i3-ipc" that starts a frame. These six bytes are
    // enough for the verdict; the reader does not wait for the rest of a header.
    reader.feed("i3-ipX", 6);
    ipc::Message m;
    EXPECT_EQ(reader.next(&m), ipc::Reader::Next::bad_stream);
}

// A peer on $SWAYSOCK that answers like sway, then sends what the test
// gives it.
class FakeSway {
   public:
    explicit FakeSway(const std::string &path, const std::string &tree) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        // The socket listens before the thread starts, so a client can connect as soon as the
        // constructor is done, even if accept has not been reached yet.
        if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener_, 1) != 0)
            throw std::runtime_error("no socket");
        // Answers the subscription and get_tree in order, as sway does.
        server_ = std::thread([this, tree] {
            peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            ipc::Reader reader;
            int answered = 0;
            char buffer[4096];
            // Two requests are expected, and then the thread ends. From there on the test alone
            // writes to the connection.
            while (answered < 2) {
                ssize_t n = read(peer_, buffer, sizeof buffer);
                if (n <= 0) return;
                reader.feed(buffer, static_cast<std::size_t>(n));
                ipc::Message m;
                // A single read may bring both requests or only part of one, so the reader is
                // emptied after each read and the answers are counted, not the reads.
                while (reader.next(&m) == ipc::Reader::Next::message) {
                    send(m.type == ipc::kSubscribe ? ipc::frame(ipc::kSubscribe, R"({"success":true})")
                                                   : ipc::frame(ipc::kGetTree, tree));
                    ++answered;
                }
            }
        });
    }
    ~FakeSway() {
        // started() may have joined the thread already, and joining twice is an error.
        if (server_.joinable()) server_.join();
        if (peer_ >= 0) close(peer_);
        close(listener_);
    }
    // Returns once both answers are sent. It has to come before the test's own send: the join
    // makes peer_, set in the thread, visible here and ends the thread's writing.
    void started() { server_.join(); }
    // The negation and the cast only quiet the warning about an unused result. A write that fails
    // shows in the test as an event that does not come.
    void send(const std::string &bytes) { (void)!write(peer_, bytes.data(), bytes.size()); }

   private:
    int listener_ = -1, peer_ = -1;
    std::thread server_;
};

std::vector<uint32_t> g_owners;
// Keeps only the thread argument, in which the watcher passes the process id of the window's
// owner.
void VCPB_STDCALL record_owner(p::HWINEVENTHOOK, p::DWORD, p::HWND, p::LONG, p::LONG, p::DWORD thread, p::DWORD) {
    g_owners.push_back(thread);
}

// Waits up to the bound, since the bytes the fake peer wrote need not have arrived yet.
bool readable(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(desktop_test::kBound).count())) == 1;
}

TEST(SwaySource, DropsWhatSwayWouldNeverSendAndGoesOnUntilTheStreamIsNoLongerSways) {
    desktop_test::Scratch scratch;
    std::string path = scratch.path() + "/ipc.sock";
    FakeSway sway(path, R"({"id":1,"type":"root","nodes":[{"id":2,"type":"con","focused":true,"pid":77}]})");
    setenv("SWAYSOCK", path.c_str(), 1);
    // Names the source to use, so that the desktop the test happens to run on does not decide it.
    setenv("VCPB_DESKTOP_SOURCE", "sway", 1);
    g_owners.clear();
    // The subscription and the request for the tree are answered by the FakeSway thread while this
    // call runs; on one thread the two sides would wait for each other.
    p::HWINEVENTHOOK hook = os::SetWinEventHook(p::EVENT_SYSTEM_FOREGROUND, p::EVENT_SYSTEM_FOREGROUND, nullptr,
                                                record_owner, 0, 0, 0);
    sway.started();
    // Both variables go before the first fatal check, so that a failure there does not leave them
    // set for later tests.
    unsetenv("VCPB_DESKTOP_SOURCE");
    unsetenv("SWAYSOCK");
    ASSERT_TRUE(hook);
    EXPECT_STREQ(os::desktop_source_in_use(), "sway IPC");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(os::GetForegroundWindow()), 2u) << "the tree's focus";

    // Sent as one write: JSON that breaks off, an id of -1, and a sound focus. The frames
    // themselves are whole, so the reader keeps its place, the first two are dropped, and one
    // dispatch delivers only process 78.
    sway.send(ipc::frame(ipc::kWindowEvent, R"({"change":"focus","container":)") +
              ipc::frame(ipc::kWindowEvent, R"({"change":"focus","container":{"id":-1,"pid":5}})") +
              ipc::frame(ipc::kWindowEvent, R"({"change":"focus","container":{"id":3,"pid":78}})"));
    ASSERT_TRUE(readable(os::events_fd()));
    EXPECT_EQ(os::dispatch_events(), 1);
    EXPECT_EQ(g_owners, (std::vector<uint32_t>{78}));
    p::DWORD pid = 0;
    EXPECT_EQ(os::GetWindowThreadProcessId(os::GetForegroundWindow(), &pid), 78u);

    // These bytes do not begin like a frame, so unlike bad JSON inside a frame they leave no way
    // to tell where the next one starts.
    sway.send("not a frame at all");
    ASSERT_TRUE(readable(os::events_fd()));
    EXPECT_EQ(os::dispatch_events(), -1) << "the watcher stops rather than guess";
    EXPECT_EQ(g_owners.size(), 1u);
    EXPECT_EQ(os::UnhookWinEvent(hook), 1);
}

}  // namespace

namespace {

TEST(DesktopEntries, TheProgramIsTheFirstWordOfExecInTheMainGroup) {
    // Beyond the plain form these cover CRLF line ends, spaces around the equals sign, a quoted
    // path with spaces, env with its assignments before the program, and keys that only resemble
    // Exec. An empty result means that no program is named.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[Desktop Entry]\nName=A\nExec=/usr/bin/racer --fast %U\n", "/usr/bin/racer"},
        {"[Desktop Entry]\r\nExec=racer\r\n", "racer"},
        {"[Desktop Entry]\nExec = \"/opt/My Games/Racer.EXE\" %f\n", "/opt/My Games/Racer.EXE"},
        {"[Desktop Entry]\nExec=env A=1 B=2 /usr/bin/racer\n", "/usr/bin/racer"},
        {"[Desktop Entry]\nExec[de]=/usr/bin/other\nExecutable=/x\nExec=racer\n", "racer"},
        {"[Desktop Action new]\nExec=/usr/bin/other\n[Desktop Entry]\nName=A\n", ""},
        {"Exec=/usr/bin/other\n", ""},  // outside any group
        {"[Desktop Entry]\nExec=\"unterminated\n", "unterminated"},
        {"", ""},
    };
    for (auto &[entry, program] : cases) EXPECT_EQ(os::exec_program(entry), program) << entry;
}

TEST(DesktopEntries, EntriesAreFoundInTheDataFoldersAndOtherwiseTheAppIdStands) {
    desktop_test::Scratch scratch;
    namespace fs = std::filesystem;
    fs::create_directories(scratch.path() + "/home/applications");
    fs::create_directories(scratch.path() + "/first/applications");
    fs::create_directories(scratch.path() + "/second/applications");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // any lookup.
    auto write = [&](const std::string &file, const std::string &text) { std::ofstream(scratch.path() + file) << text; };
    write("/home/applications/mine.desktop", "[Desktop Entry]\nExec=/home/bin/mine\n");
    write("/first/applications/shared.desktop", "[Desktop Entry]\nExec=first-shared\n");
    write("/second/applications/shared.desktop", "[Desktop Entry]\nExec=second-shared\n");
    write("/second/applications/game.desktop", "[Desktop Entry]\nExec=/opt/game/Game.bin\n");
    write("/second/applications/big.desktop", "[Desktop Entry]\nExec=big\n" + std::string(70000, '#'));
    // A folder that bears the name of an entry: it exists but cannot be read as a file, so the
    // lookup must fall back to the id.
    fs::create_directories(scratch.path() + "/second/applications/folder.desktop");
    setenv("XDG_DATA_HOME", (scratch.path() + "/home").c_str(), 1);
    // The order gives the precedence: "shared" is in both folders and must come from /first. The
    // relative element and the slash after /second must not keep the entries there from being
    // found.
    setenv("XDG_DATA_DIRS", (scratch.path() + "/first:relative:" + scratch.path() + "/second/").c_str(), 1);
    const std::vector<std::pair<std::string, std::string>> cases{
        {"mine", "/home/bin/mine"},
        {"shared", "first-shared"},       // the first folder wins
        {"Game", "/opt/game/Game.bin"},   // the id in lower case, where only that has an entry
        {"big", "big"},                   // too large to be read: the id stands
        {"folder", "folder"},
        {"unknown", "unknown"},
        {"../first/applications/shared", "../first/applications/shared"},  // never a path
    };
    for (auto &[app_id, executable] : cases) EXPECT_EQ(os::executable_for_app_id(app_id), executable) << app_id;
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
}

}  // namespace
