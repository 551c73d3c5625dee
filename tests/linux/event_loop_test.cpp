// The backend's one event loop: sources with a handler of their own are
// served when readable and only then, may remove themselves or others
// while they run, and a dispatch asked for from inside one does nothing.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

#include "platform/linux/events/loop.h"

namespace os = vcpb::platform::linux_os;

namespace {

struct Counter {
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Counter() {
        os::remove_source(fd);
        close(fd);
    }
    void poke() {
        uint64_t one = 1;
        ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    void drain() {
        uint64_t n;
        (void)!read(fd, &n, sizeof n);
    }
};

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

}  // namespace

TEST(EventLoop, AHandledSourceRunsOnlyWhenReadableAndMakesTheLoopReadable) {
    Counter a, b;
    std::vector<char> served;
    ASSERT_TRUE(os::add_source(a.fd, [&] { served.push_back('a'), a.drain(); }));
    ASSERT_TRUE(os::add_source(b.fd, [&] { served.push_back('b'), b.drain(); }));
    EXPECT_FALSE(readable(os::events_fd()));
    os::dispatch_events();
    EXPECT_TRUE(served.empty());

    b.poke();
    EXPECT_TRUE(readable(os::events_fd()));
    os::dispatch_events();
    EXPECT_EQ(served, std::vector<char>{'b'});
    a.poke();
    b.poke();
    os::dispatch_events();
    EXPECT_EQ(served, (std::vector<char>{'b', 'a', 'b'})) << "in the order they were added";
    EXPECT_FALSE(readable(os::events_fd()));
}

TEST(EventLoop, AHandlerMayRemoveSourcesAndCannotDispatchInsideADispatch) {
    Counter a, b;
    int a_runs = 0, b_runs = 0, nested = -1;
    ASSERT_TRUE(os::add_source(a.fd, [&] {
        ++a_runs;
        nested = os::dispatch_events();
        os::remove_source(a.fd);
        os::remove_source(b.fd);  // readable too, and not served after its removal
    }));
    ASSERT_TRUE(os::add_source(b.fd, [&] { ++b_runs; }));
    a.poke();
    b.poke();
    os::dispatch_events();
    EXPECT_EQ(a_runs, 1);
    EXPECT_EQ(b_runs, 0);
    EXPECT_EQ(nested, 0);
    os::dispatch_events();
    EXPECT_EQ(a_runs, 1) << "a removed source is not served again, though still readable";
}

TEST(EventLoop, KeptReadableUntilTheNextDispatch) {
    os::keep_readable();
    EXPECT_TRUE(readable(os::events_fd()));
    os::dispatch_events();
    EXPECT_FALSE(readable(os::events_fd()));
}
