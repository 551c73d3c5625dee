// The service's write path, counted by the emulated monitors: the latest
// value per code wins and every caller hears what landed; steps add up;
// one exchange at a time per bus, the waits kept (the monitors count any
// command too soon as a violation), also beside vcpctl on its own; two
// monitors served side by side, and one that does not answer holds up no
// other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "process.h"
#include "service_fixture.h"

namespace {

namespace emu = vcpb::emulator;
using namespace service_test;
using namespace std::chrono_literals;
using testing::HasSubstr;

class ServiceWrites : public ServiceTest {
   protected:
    void SetUp() override {
        ServiceTest::SetUp();
        bed.add_card();
        emu::Testbed::ConnectorOptions a, b;
        a.edid = emu::make_edid("QVA", 1, 1, "LEFT");
        b.edid = emu::make_edid("QVB", 2, 2, "RIGHT");
        left = add_monitor("DP-1", 0, a);
        right = add_monitor("DP-2", 0, b);
        left_path = monitor_path(a.edid);
        right_path = monitor_path(b.edid);
    }
    emu::Display left, right;
    std::string left_path, right_path;
};

TEST_F(ServiceWrites, ASliderDragCoalescesToTheLastValueAndEveryCallerHearsWhatLanded) {
    start();
    client->listen();
    unsigned sets_before = left.monitor->snapshot().sets;
    std::vector<std::shared_ptr<Answer>> answers;
    auto began = std::chrono::steady_clock::now();
    for (int i = 1; i <= 100; ++i) {
        auto a = std::make_shared<Answer>();
        answers.push_back(a);
        client->send(a, left_path, kMonitorInterface, "SetVcp", "yqsu", 0x10, i, "slider", 0u);
        client->wait_until([] { return false; }, 10ms);  // the hand moves on, the replies come as they come
    }
    auto drag = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(client->wait_until([&] {
        for (auto &a : answers)
            if (!a->reply && a->error.empty()) return false;
        return true;
    }));
    std::vector<unsigned> landed;
    for (auto &a : answers) {
        ASSERT_TRUE(*a) << a->error << ": " << a->message;
        uint16_t v = 0;
        sd_bus_message_read(a->reply, "q", &v);
        landed.push_back(v);
    }
    // Each caller got its own value or a later one, in order.
    for (std::size_t i = 0; i < landed.size(); ++i) EXPECT_GE(landed[i], i + 1) << "call " << i + 1;
    EXPECT_TRUE(std::is_sorted(landed.begin(), landed.end()));
    EXPECT_EQ(landed.back(), 100u);

    auto stats = left.monitor->snapshot();
    unsigned writes = stats.sets - sets_before;
    auto bound = 1 + std::chrono::duration_cast<std::chrono::milliseconds>(drag).count() / 50 + 2;
    EXPECT_LE(writes, bound) << "written " << writes << " times in a drag of "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(drag).count() << " ms";
    EXPECT_GE(writes, 5u) << "the monitor follows the hand, not only its end";
    EXPECT_EQ(stats.set_log.back(), (std::pair<uint8_t, uint16_t>{0x10, 100}));
    EXPECT_EQ(current(*left.monitor, 0x10), 100);
    // One signal per value written, each saying who asked and why.
    auto changed = client->heard_member("VcpChanged");
    ASSERT_EQ(changed.size(), writes);
    EXPECT_EQ(changed.back().text, "16 100 'slider' '" + client->unique() + "'");
    EXPECT_EQ(client->u16_property(left_path, "Brightness"), 100);
    EXPECT_EQ(right.monitor->snapshot().sets, 0u);
}

TEST_F(ServiceWrites, StepsAddUpFromThePendingTargetAndAQueuedCallReturnsOnceTaken) {
    start();
    struct Case {
        int32_t delta;
        uint32_t flags;
        uint16_t target;
    };
    // From 50 of 100: +5 +5 (queued: the reply comes before the write lands),
    // -20 %, then past either end.
    std::vector<std::shared_ptr<Answer>> answers;
    for (Case c : {Case{5, 8, 55}, Case{5, 8, 60}, Case{-20, 4 | 8, 40}, Case{200, 8, 100}, Case{-300, 0, 0}}) {
        auto a = std::make_shared<Answer>();
        answers.push_back(a);
        client->send(a, left_path, kMonitorInterface, "StepVcp", "yisu", 0x10, c.delta, "key", c.flags);
    }
    ASSERT_TRUE(client->wait_until([&] { return answers.back()->reply || !answers.back()->error.empty(); }));
    std::vector<uint16_t> targets;
    for (auto &a : answers) {
        ASSERT_TRUE(*a) << a->message;
        uint16_t v = 0;
        sd_bus_message_read(a->reply, "q", &v);
        targets.push_back(v);
    }
    EXPECT_EQ(targets, (std::vector<uint16_t>{55, 60, 40, 100, 0}));
    EXPECT_EQ(current(*left.monitor, 0x10), 0);
    EXPECT_LE(left.monitor->snapshot().sets, 5u);

    // A code whose value is not known yet is read first, once.
    unsigned gets = left.monitor->snapshot().gets;
    left.monitor->with_lock([](emu::Monitor &m) { m.vcp[0x12].current = 20; });
    client->call(left_path, kMonitorInterface, "GetVcp", "yu", 0x12, 0u);  // the maximum, known from start
    Answer step = client->call(left_path, kMonitorInterface, "StepVcp", "yisu", 0x12, 3, "", 0u);
    ASSERT_TRUE(step) << step.message;
    EXPECT_EQ(Client::describe(step.reply), "23");
    EXPECT_EQ(left.monitor->snapshot().gets, gets + 1) << "the step started from the value just read";
}

TEST_F(ServiceWrites, TwoMonitorsAreServedSideBySide) {
    start();
    // The right monitor gets its replies ready 100 ms late: its read takes
    // the channel's retries, the fourth try waiting long enough (about
    // 0.7 s in all). Asked first, it must not keep the left one's read
    // waiting behind it.
    right.monitor->with_lock([](emu::Monitor &m) { m.ready_ms = 100; });
    auto r = std::make_shared<Answer>(), l = std::make_shared<Answer>();
    client->send(r, right_path, kMonitorInterface, "GetVcp", "yu", 0x12, 0u);
    client->send(l, left_path, kMonitorInterface, "GetVcp", "yu", 0x12, 0u);
    auto answered = [](const std::shared_ptr<Answer> &a) { return a->reply || !a->error.empty(); };
    ASSERT_TRUE(client->wait_until([&] { return answered(l); }));
    EXPECT_FALSE(answered(r)) << "the left monitor's read came back while the right one's waits";
    EXPECT_TRUE(*l) << l->message;
    ASSERT_TRUE(client->wait_until([&] { return answered(r); }));
    EXPECT_TRUE(*r) << r->message;
}

TEST_F(ServiceWrites, AMonitorThatDoesNotAnswerHoldsUpNoOther) {
    start();
    right.monitor->go_dead_for(3s);
    auto dead = std::make_shared<Answer>();
    client->send(dead, right_path, kMonitorInterface, "GetVcp", "yu", 0x10, 0u);
    // Five reads of the other monitor, one after another, while the dead
    // one's read retries.
    for (int i = 0; i < 5; ++i) {
        Answer a = client->call(left_path, kMonitorInterface, "GetVcp", "yu", 0x10, 0u);
        ASSERT_TRUE(a) << a.message;
    }
    EXPECT_FALSE(dead->reply || !dead->error.empty()) << "the dead monitor's read is still trying";
    ASSERT_TRUE(client->wait_until([&] { return !dead->error.empty(); }));
    EXPECT_EQ(dead->error, "org.vcpbridge.Displays1.Error.Failed");
    EXPECT_THAT(dead->message, HasSubstr("I2C transfer failed"));
    EXPECT_EQ(client->property(right_path, kMonitorInterface, "Online").value_or(""), "false");
    EXPECT_EQ(client->property(left_path, kMonitorInterface, "Online").value_or(""), "true");
}

TEST_F(ServiceWrites, VcpctlOnItsOwnAndTheServiceNeverMeetOnABus) {
    start();
    // The service writes, vcpctl writes and reads at once on the same bus:
    // the lock keeps their exchanges apart and the hold file the wait
    // after each write (the monitor counts a command too soon).
    std::vector<std::shared_ptr<Answer>> answers;
    emu::RunOptions own_platform;
    own_platform.unset.push_back("VCPB_PLATFORM");
    std::thread direct([&] {
        for (int i = 0; i < 4; ++i) {
            auto r = emu::run({VCPCTL_BINARY, "set", "contrast", std::to_string(10 + i), "-d", "card0-DP-1"}, own_platform);
            EXPECT_EQ(r.status, 0) << r.err;
            r = emu::run({VCPCTL_BINARY, "get", "contrast", "-d", "card0-DP-1"}, own_platform);
            EXPECT_EQ(r.status, 0) << r.err;
        }
    });
    for (int i = 0; i < 20; ++i) {
        auto a = std::make_shared<Answer>();
        answers.push_back(a);
        client->send(a, left_path, kMonitorInterface, "SetVcp", "yqsu", 0x10, 20 + i, "", 0u);
        client->wait_until([] { return false; }, 20ms);
    }
    direct.join();
    ASSERT_TRUE(client->wait_until([&] { return answers.back()->reply || !answers.back()->error.empty(); }));
    EXPECT_TRUE(*answers.back()) << answers.back()->message;
    EXPECT_EQ(current(*left.monitor, 0x10), 39);
    EXPECT_EQ(current(*left.monitor, 0x12), 13);
    EXPECT_TRUE(bed.violations().empty()) << bed.violations().front();
}

}  // namespace
