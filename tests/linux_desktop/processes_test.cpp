// Process handles, image paths and file names of the Linux backend, on real
// processes of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/utf.h"
#include "platform/linux/watcher.h"
#include "platform/linux/desktop/processes.h"
#include "x_session.h"

// Checks how the backend opens a process by id, reads its image path through the handle and cuts
// the file name from that path. The tests run copies of a real program under chosen names in a
// scratch folder, so the expected path is known exactly. Program starts such a copy and returns
// once its exec has been seen; query calls the path lookup with a marked buffer that shows what
// was written. One test goes below the handles, to the pinned descriptor and the path read through
// it.
extern char **environ;

namespace {

namespace p = vcpb::platform;
namespace os = vcpb::platform::linux_os;
namespace fs = std::filesystem;

constexpr p::DWORD kAccess = p::PROCESS_QUERY_INFORMATION | p::PROCESS_VM_READ;
// poll takes its timeout as a plain int of milliseconds.
constexpr int kExecBoundMs = static_cast<int>(std::chrono::milliseconds(desktop_test::kBound).count());

// A copy of sleep(1) under a name of the test's choosing, running until the
// test ends it.
class Program {
   public:
    // A start that fails is recorded as a test failure, not thrown, so the object is still built
    // and its destructor ends whatever child there is.
    Program(const fs::path &executable) : executable_(executable) {
        fs::copy_file("/bin/sleep", executable_, fs::copy_options::overwrite_existing);
        std::string path = executable_.string();
        char *argv[] = {path.data(), const_cast<char *>("60"), nullptr};
        // Until its exec has happened the child's image is this test's. The
        // child has the write end of a close-on-exec pipe, which the kernel
        // closes once the new image is in place: the end of file says so.
        int exec_seen[2];
        if (pipe2(exec_seen, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        // This process's own write end has to go as well, or the end of file would not come while
        // it stays open.
        close(exec_seen[1]);
        pollfd end_of_file{exec_seen[0], POLLIN, 0};
        char byte;
        // Three things must hold: a child was spawned, the pipe became readable within the bound,
        // and the read gave 0 bytes, which is end of file. A timeout makes poll return 0 and
        // counts as not started.
        bool execed = pid_ > 0 && poll(&end_of_file, 1, kExecBoundMs) == 1 && read(exec_seen[0], &byte, 1) == 0;
        close(exec_seen[0]);
        if (!execed) ADD_FAILURE() << executable_ << " did not start within the bound";
    }
    ~Program() { stop(); }
    // waitpid reaps the child, so that on return the process is really gone and not a zombie still
    // holding its id. Setting pid_ to -1 lets the destructor follow an explicit stop() without
    // signalling again.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    p::DWORD pid() const { return static_cast<p::DWORD>(pid_); }

   private:
    fs::path executable_;
    pid_t pid_ = -1;
};

// Offers the call size units of a buffer that is four units longer and filled with '#'. Units the
// call did not write still read '#', so a caller can tell a failed call that wrote nothing from
// one that left a partial path. size_after receives the in-out size as the call left it.
std::u16string query(p::HANDLE process, p::DWORD size, p::BOOL *ok, p::DWORD *size_after = nullptr) {
    std::u16string buffer(size + 4, u'#');
    p::DWORD in_out = size;
    *ok = os::QueryFullProcessImageNameW(process, 0, buffer.data(), &in_out);
    if (size_after) *size_after = in_out;
    return buffer;
}

TEST(Processes, TheImagePathIsUtf16WithinTheBuffer) {
    desktop_test::Scratch scratch;
    // Not UTF-8: the byte 0xE9 alone becomes U+FFFD.
    fs::path dir = fs::path(scratch.path()) / "caf\xE9";
    fs::create_directory(dir);
    Program program(dir / "Racer.EXE");
    std::u16string expected = vcpb::utf::to_utf16<char16_t>((dir / "Racer.EXE").string());
    // Guards the test itself: without the replacement character in the expected text, the
    // conversion of the odd byte would not be exercised.
    ASSERT_NE(expected.find(u'\xFFFD'), std::u16string::npos);
    auto units = static_cast<p::DWORD>(expected.size());

    p::HANDLE process = os::OpenProcess(kAccess, 0, program.pid());
    ASSERT_NE(process, nullptr);
    p::BOOL ok = 0;
    p::DWORD size = 0;
    // The two calls sit on either side of the limit. For a path of 40 units, a size of 41 holds
    // the path and its terminator and comes back as 40; a size of 40 has to fail and stay 40.
    std::u16string exact = query(process, units + 1, &ok, &size);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(size, units) << "the length without the terminator";
    EXPECT_EQ(exact.substr(0, units + 1), expected + u'\0');
    std::u16string short_one = query(process, units, &ok, &size);
    EXPECT_EQ(ok, 0) << "no room for the terminator";
    EXPECT_EQ(size, units) << "the size is left alone on failure";
    EXPECT_EQ(short_one, std::u16string(units + 4, u'#')) << "nothing written on failure";

    EXPECT_EQ(std::u16string(os::PathFindFileNameW(exact.data())), u"Racer.EXE");
    EXPECT_EQ(os::CloseHandle(process), 1);
}

TEST(Processes, AHandleStaysOnItsProcessAfterItHasGone) {
    desktop_test::Scratch scratch;
    Program program(fs::path(scratch.path()) / "short-lived");
    p::HANDLE process = os::OpenProcess(kAccess, 0, program.pid());
    ASSERT_NE(process, nullptr);
    // The handle was opened while the program ran; the process is killed and reaped before the
    // handle is used again. The query must then fail, while closing the handle still succeeds.
    program.stop();
    p::BOOL ok = 1;
    query(process, 260, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(os::CloseHandle(process), 1);
    EXPECT_EQ(os::OpenProcess(kAccess, 0, program.pid()), nullptr) << "no process has that id now";
}

// A program replaced on disk while it runs (an upgrade) keeps its name; a
// program that is really called "... (deleted)" keeps that.
TEST(Processes, TheKernelsDeletedMarkIsDroppedOnlyForUnlinkedImages) {
    desktop_test::Scratch scratch;
    fs::path upgraded = fs::path(scratch.path()) / "game";
    fs::path odd = fs::path(scratch.path()) / "tool (deleted)";
    Program a(upgraded), b(odd);
    // This removes only the directory entry; the running process keeps its image, and Linux then
    // shows the path in /proc with " (deleted)" appended. The other program's file stays on disk,
    // so the same ending there is part of its real name.
    fs::remove(upgraded);
    // The pair holds a reference because a copied Program would kill the child when the copy is
    // destroyed.
    for (auto &[program, expected] : {std::pair<const Program &, fs::path>{a, upgraded}, {b, odd}}) {
        int pin = os::pin_process(program.pid());
        std::string path;
        EXPECT_TRUE(os::image_path(pin, path));
        EXPECT_EQ(path, expected.string());
        // The pin is a file descriptor owned by the caller.
        close(pin);
    }
}

TEST(Processes, HandlesAreCheckedBeforeUse) {
    desktop_test::Scratch scratch;
    Program program(fs::path(scratch.path()) / "app");
    p::BOOL ok = 1;
    EXPECT_EQ(os::OpenProcess(kAccess, 0, 0), nullptr);
    // Opening without query access succeeds; the refusal comes only when the path is asked for, so
    // the access mask must be kept with the handle.
    p::HANDLE no_query = os::OpenProcess(p::PROCESS_VM_READ, 0, program.pid());
    ASSERT_NE(no_query, nullptr);
    query(no_query, 260, &ok);
    EXPECT_EQ(ok, 0) << "the handle was opened without query access";
    EXPECT_EQ(os::CloseHandle(no_query), 1);
    EXPECT_EQ(os::CloseHandle(no_query), 0) << "closed twice";
    query(no_query, 260, &ok);
    EXPECT_EQ(ok, 0) << "a closed handle";
    // Forges a handle from a small integer to show that a value OpenProcess did not give out is
    // refused.
    EXPECT_EQ(os::CloseHandle(reinterpret_cast<p::HANDLE>(uintptr_t{3})), 0) << "a descriptor number is no handle";
    p::HANDLE process = os::OpenProcess(kAccess, 0, program.pid());
    p::WCHAR path[260];
    p::DWORD size = 260;
    EXPECT_EQ(os::QueryFullProcessImageNameW(process, 0x2, path, &size), 0) << "an unknown flag";
    EXPECT_EQ(os::QueryFullProcessImageNameW(process, 0x1, path, &size), 1) << "the native form is the same path";
    os::CloseHandle(process);
    // Each handle opened above has been closed once, so a count above zero would mean that a close
    // left its entry behind.
    EXPECT_EQ(os::open_process_handles(), 0u);
}

// A slash counts as a separator only when something other than a slash follows it. So "/usr/bin/"
// gives "bin/" with its trailing slash, and "/" gives itself.
TEST(Processes, TheFileNameFollowsTheLastSlash) {
    struct Case {
        std::u16string path, name;
    } cases[] = {
        {u"/usr/bin/editor", u"editor"},
        {u"/opt/Games/Racer.EXE", u"Racer.EXE"},
        {u"/srv/a\\b:c", u"a\\b:c"},  // no separators but '/'
        {u"/usr/lib//wine", u"wine"},
        {u"/usr/bin/", u"bin/"},
        {u"relative", u"relative"},
        {u"/", u"/"},
        {u"", u""},
    };
    for (auto &c : cases) {
        const p::WCHAR *name = os::PathFindFileNameW(c.path.c_str());
        EXPECT_EQ(std::u16string(name), c.name) << vcpb::utf::to_utf8(c.path);
        // The result must point into the caller's own string, not into a copy. The upper bound is
        // included because an empty path yields a pointer to its terminator.
        EXPECT_TRUE(name >= c.path.c_str() && name <= c.path.c_str() + c.path.size());
    }
    EXPECT_EQ(os::PathFindFileNameW(nullptr), nullptr);
}

}  // namespace
