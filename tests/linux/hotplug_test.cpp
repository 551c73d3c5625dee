// Hot-plug as a host of the library hears it: udev's messages on the
// descriptor of vcpbridge_events.h, told once a burst has settled, the
// descriptors on a removed bus closed at once, and a selection made again
// reaching the monitor on whatever bus it has now.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "testbed.h"
#include "vcpbridge.h"
#include "vcpbridge_events.h"

namespace emu = vcpb::emulator;
using testing::IsEmpty;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<int> g_changes;

void record(int change, void *) { g_changes.push_back(change); }

class Hotplug : public testing::Test {
   protected:
    void SetUp() override {
        g_changes.clear();
        bed.add_card();
        display = bed.add_connector(0, "DP-1");
        display.monitor->vcp[0x10] = {50, 100};
        int heard = vcpb_events_on_system_change(record, nullptr);
        ASSERT_TRUE(heard & VCPB_DISPLAYS_CHANGED) << heard;
    }
    void TearDown() override {
        FreePhysicalMonitor();
        vcpb_events_on_system_change(nullptr, nullptr);
        EXPECT_THAT(bed.violations(), IsEmpty());
    }

    // Dispatches until the host has been told n changes in all; false after
    // the bound.
    bool told(std::size_t n) {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (g_changes.size() < n) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{vcpb_events_fd(), POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) < 0) return false;
            vcpb_events_dispatch();
        }
        return true;
    }
    // Wake-ups of the descriptor in a quiet second.
    int wakeups_in_a_second() {
        int n = 0;
        auto end = Clock::now() + std::chrono::seconds(1);
        for (auto now = Clock::now(); now < end; now = Clock::now()) {
            pollfd p{vcpb_events_fd(), POLLIN, 0};
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count());
            if (poll(&p, 1, left) > 0) {
                ++n;
                vcpb_events_dispatch();
            }
        }
        return n;
    }

    emu::Testbed bed;
    emu::Display display;
};

}  // namespace

TEST_F(Hotplug, ABusThatGoesIsLetGoAtOnceAndTheMonitorIsReachedOnItsNewBus) {
    ASSERT_TRUE(init_MCCS(0, u"card0-DP-1", 0, 0));
    ASSERT_EQ(Projector_SET_Brightness(60), 1u);

    bed.unplug_removing_bus(display);
    ASSERT_TRUE(told(1));
    EXPECT_EQ(g_changes, std::vector<int>{VCPB_DISPLAYS_CHANGED}) << "one burst, told once";
    EXPECT_EQ(bed.open_on_removed_buses(), 0) << "the selection's descriptor is closed without the host's help";
    EXPECT_EQ(Projector_SET_Brightness(61), 0u) << "the selection on the removed bus fails cleanly";
    EXPECT_FALSE(init_MCCS(0, u"card0-DP-1", 0, 0)) << "the connector is disconnected";

    emu::Testbed::PlugOptions elsewhere;
    elsewhere.same_bus_number = false;
    auto back = bed.plug(display, elsewhere);
    ASSERT_NE(back.bus, display.bus);
    back.monitor->vcp[0x10] = {50, 100};
    ASSERT_TRUE(told(2));
    EXPECT_EQ(g_changes.back(), VCPB_DISPLAYS_CHANGED);
    ASSERT_TRUE(init_MCCS(0, u"card0-DP-1", 0, 0));
    EXPECT_EQ(Projector_SET_Brightness(62), 1u);
    EXPECT_EQ(back.monitor->snapshot().set_log, (std::vector<std::pair<uint8_t, uint16_t>>{{0x10, 62}}));
    EXPECT_EQ(display.monitor->snapshot().set_log, (std::vector<std::pair<uint8_t, uint16_t>>{{0x10, 60}}));
}

TEST_F(Hotplug, AMonitorUnpluggedFromABusThatStaysIsToldAndItsCallsFail) {
    ASSERT_TRUE(init_MCCS(0, u"card0-DP-1", 0, 0));
    bed.unplug(display);
    ASSERT_TRUE(told(1));
    EXPECT_EQ(Projector_SET_Brightness(61), 0u);
    bed.plug(display);
    ASSERT_TRUE(told(2));
    ASSERT_TRUE(init_MCCS(0, u"card0-DP-1", 0, 0));
    EXPECT_EQ(Projector_SET_Brightness(63), 1u);
    EXPECT_EQ(display.monitor->snapshot().set_log, (std::vector<std::pair<uint8_t, uint16_t>>{{0x10, 63}}));
}

TEST_F(Hotplug, TheDescriptorSleepsWhileNothingChanges) {
    ASSERT_TRUE(init_MCCS(0, u"card0-DP-1", 0, 0));
    EXPECT_EQ(wakeups_in_a_second(), 0);
    bed.unplug(display);
    ASSERT_TRUE(told(1));
    EXPECT_EQ(wakeups_in_a_second(), 0) << "the settle timer fires once, then stays quiet";
}

TEST_F(Hotplug, AHostThatStopsListeningHearsNothingMore) {
    EXPECT_EQ(vcpb_events_on_system_change(nullptr, nullptr), 0);
    bed.unplug(display);
    EXPECT_EQ(wakeups_in_a_second(), 0);
    EXPECT_THAT(g_changes, IsEmpty());
}

// The emulator's own part, on which the counts above rely: a descriptor
// kept on a removed bus is counted, and the kernel's EIO is all it gets.
TEST_F(Hotplug, ADescriptorKeptOnARemovedBusIsCountedAndGetsEio) {
    std::string node = "/dev/i2c-" + std::to_string(display.bus);
    unsigned opened = display.monitor->snapshot().opens;
    int kept = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    // The testbed's worker takes the connection on its own thread: the
    // bus is removed once it has, or the descriptor would be no one's.
    ASSERT_TRUE(display.monitor->wait_for([&](const emu::Stats &s) { return s.opens > opened; },
                                          std::chrono::seconds(10)));
    bed.unplug_removing_bus(display);
    ASSERT_TRUE(told(1));
    EXPECT_EQ(bed.open_on_removed_buses(), 1);
    uint8_t probe = 0;
    errno = 0;
    EXPECT_EQ(::write(kept, &probe, 1), -1);
    EXPECT_EQ(errno, EIO);
    ::close(kept);
    // The testbed's worker notices the close on its own thread.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (bed.open_on_removed_buses() != 0 && Clock::now() < deadline) poll(nullptr, 0, 10);
    EXPECT_EQ(bed.open_on_removed_buses(), 0);
}
