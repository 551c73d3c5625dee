// Sleep and wake as a host of the library hears them: logind's
// PrepareForSleep on a private system bus (python3-dbusmock's logind), on
// the descriptor of vcpbridge_events.h, counted only from logind's own
// name.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "mock_logind.h"
#include "vcpbridge_events.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<int> g_changes;

void record(int change, void *) { g_changes.push_back(change); }

// Wakes told so far; hot-plug messages of the machine may come along too.
long wakes() { return std::count(g_changes.begin(), g_changes.end(), VCPB_SYSTEM_WOKE); }

// Dispatches until n wakes have been told, or the bound passes.
bool told_wakes(long n, std::chrono::milliseconds bound = desktop_test::kBound) {
    auto deadline = Clock::now() + bound;
    while (wakes() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{vcpb_events_fd(), POLLIN, 0};
        if (left <= 0) return false;
        if (poll(&p, 1, static_cast<int>(left)) > 0) vcpb_events_dispatch();
    }
    return true;
}

}  // namespace

TEST(SleepWake, AWakeIsToldOnceAndOnlyWhenLogindSaysIt) {
    desktop_test::MockLogind logind;
    int heard = vcpb_events_on_system_change(record, nullptr);
    ASSERT_TRUE(heard & VCPB_SYSTEM_WOKE) << heard;

    // Another client of the bus cannot wake us.
    logind.look_alike(false);
    logind.prepare_for_sleep(true);
    logind.prepare_for_sleep(false);
    ASSERT_TRUE(told_wakes(1));
    // The look-alike came first on the bus: had it counted, two by now.
    EXPECT_FALSE(told_wakes(2, std::chrono::milliseconds(300)));
    EXPECT_EQ(wakes(), 1);
    vcpb_events_on_system_change(nullptr, nullptr);
}

TEST(SleepWake, WithoutASystemBusNoWakeCanBeHeard) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vcpbridge-test-system-bus", 1);
    int heard = vcpb_events_on_system_change(record, nullptr);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_GE(heard, 0);
    EXPECT_FALSE(heard & VCPB_SYSTEM_WOKE);
    vcpb_events_on_system_change(nullptr, nullptr);
}
