// vcpctl's writes on the emulated machine: relative values, values by name
// checked against the capabilities string, --verify against monitors that
// drop or change a write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testbed.h"
#include "vcpctl_run.h"

namespace emu = vcpb::emulator;
using emu::vcpctl;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

using SetLog = std::vector<std::pair<uint8_t, uint16_t>>;

class Settings : public testing::Test {
   protected:
    void SetUp() override {
        bed.add_card();
        display = bed.add_connector(0, "DP-1");
        monitor = display.monitor;
        monitor->capabilities =
            "(prot(monitor)type(lcd)vcp(10 12 14(05 08 0B) 16 60(0F 11) D6(01 04) E0(00 01 02))mccs_ver(2.2))";
        monitor->vcp[0x10] = {50, 100};
        monitor->vcp[0x12] = {70, 80};
        monitor->vcp[0x14] = {0x05, 0x0D};
        monitor->vcp[0x16] = {40, 100};
        monitor->vcp[0x60] = {0x0F, 0x12};
        monitor->vcp[0xD6] = {0x01, 0x05};
    }
    void TearDown() override { EXPECT_THAT(bed.violations(), IsEmpty()); }
    SetLog sets() { return monitor->snapshot().set_log; }

    emu::Testbed bed;
    emu::Display display;
    emu::Monitor *monitor = nullptr;
};

}  // namespace

// Read, add, keep within 0..maximum, write; no "--" needed before a negative
// step.
TEST_F(Settings, RelativeValuesStepFromTheCurrentValueAndStopAtEachEnd) {
    struct Case {
        std::vector<std::string> args;
        uint16_t start;
        uint16_t written;
        std::string text;
    } cases[] = {
        {{"set", "brightness", "+10"}, 50, 60, "brightness set from 50 to 60"},
        {{"set", "brightness", "-10"}, 50, 40, "brightness set from 50 to 40"},
        {{"set", "brightness", "+10"}, 95, 100, "brightness set from 95 to 100 (stopped at the maximum)"},
        {{"set", "brightness", "-10"}, 4, 0, "brightness set from 4 to 0 (stopped at 0)"},
        {{"set", "brightness", "-4294967295"}, 4, 0, "brightness set from 4 to 0 (stopped at 0)"},
        {{"vcp", "set", "0x10", "+0x05"}, 50, 55, "VCP 0x10 (Luminance) set from 50 to 55"},
        {{"vcp", "set", "0x10", "-5", "-d", "card0-DP-1"}, 3, 0, "VCP 0x10 (Luminance) set from 3 to 0 (stopped at 0)"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        monitor->with_lock([&](emu::Monitor &m) { m.vcp[0x10].current = c.start; });
        std::size_t before = sets().size();
        auto r = vcpctl(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.text + "\n");
        auto log = sets();
        ASSERT_EQ(log.size(), before + 1);
        EXPECT_EQ(log.back(), (std::pair<uint8_t, uint16_t>{0x10, c.written}));
    }
    // The maximum is the monitor's own (80 for contrast), and JSON says both
    // values.
    auto r = vcpctl({"--json", "set", "contrast", "+20"});
    EXPECT_EQ(r.out,
              "{\"display\":\"card0-DP-1\",\"physical\":0,\"feature\":\"contrast\",\"vcp_code\":null,\"previous\":70,"
              "\"value\":80,\"clamped\":true}\n")
        << r.err;
}

TEST_F(Settings, ListValuesByNameOnlyWhenTheMonitorListsThemUnlessForced) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string words;  // in the output, or in the message when refused
        SetLog written;
    } cases[] = {
        {{"set", "input", "hdmi-1"}, 0, "input-select set to 17: HDMI 1\n", {{0x60, 0x11}}},
        {{"set", "INPUT", "DisplayPort 1"}, 0, "input-select set to 15: DisplayPort 1\n", {{0x60, 0x0F}}},
        {{"set", "input", "hdmi-2"}, 2, "does not list the value 18: HDMI 2 in its capabilities string; it lists 15: "
                                        "DisplayPort 1, 17: HDMI 1 (--force writes it anyway)", {}},
        {{"set", "input", "18"}, 2, "does not list the value 18: HDMI 2", {}},
        {{"set", "input", "hdmi-2", "--force"}, 0, "input-select set to 18: HDMI 2\n", {{0x60, 0x12}}},
        {{"vcp", "set", "0x14", "6500-k"}, 0, "VCP 0x14 (Select Color Preset) set to 5: 6500 K\n", {{0x14, 0x05}}},
        {{"vcp", "set", "0x14", "0x07"}, 2, "it lists 5: 6500 K, 8: 9300 K, 11: User 1", {}},
        {{"vcp", "set", "0x14", "0x107"}, 2, "does not list the value 263", {}},
        {{"vcp", "set", "0x14", "7", "--force"}, 0, "set to 7: 8200 K", {{0x14, 0x07}}},
        {{"vcp", "set", "0x60", "tuner-1"}, 2, "does not list the value 9: Tuner 1", {}},
        // A code the string lists without values takes any value.
        {{"vcp", "set", "0xE0", "2"}, 0, "set to 2", {{0xE0, 2}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        monitor->with_lock([](emu::Monitor &m) { m.vcp[0x60].current = 0x0F; });
        std::size_t before = sets().size();
        auto r = vcpctl(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_THAT(c.status ? r.err : r.out, HasSubstr(c.words));
        auto log = sets();
        EXPECT_EQ(SetLog(log.begin() + static_cast<long>(before), log.end()), c.written);
    }
}

// The read-back comes after the wait a display needs after a Set (the
// emulator counts a violation otherwise) and fails with both values.
TEST_F(Settings, VerifyFailsWhenTheMonitorDidNotKeepTheValue) {
    struct Case {
        emu::OnSet on_set;
        int status;
        std::string out;
    } cases[] = {
        {emu::OnSet::take, 0, "brightness set to 30; read back: the same\n"},
        {emu::OnSet::ignore, 1, "brightness set to 30; but the monitor reports 50: the value did not take\n"},
        {emu::OnSet::revert, 1, "brightness set to 30; but the monitor reports 50: the value did not take\n"},
        {emu::OnSet::off_by_one, 1, "brightness set to 30; but the monitor reports 29: the value did not take\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.on_set));
        monitor->with_lock([&](emu::Monitor &m) { m.vcp[0x10] = {50, 100, false, c.on_set}; });
        auto r = vcpctl({"set", "brightness", "30", "--verify"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.find("the value did not take") != std::string::npos, c.status != 0) << r.err;
    }
    monitor->with_lock([](emu::Monitor &m) { m.vcp[0x10] = {50, 100, false, emu::OnSet::off_by_one}; });
    auto r = vcpctl({"--json", "vcp", "set", "0x10", "+10", "--verify"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("\"previous\":50,\"value\":60,\"clamped\":false,\"verified\":false,\"read_back\":59}"));
}

TEST_F(Settings, VerifySaysWhichCodesCannotBeReadBack) {
    unsigned gets = monitor->snapshot().gets;
    auto input = vcpctl({"set", "input", "hdmi-1", "--verify"});
    EXPECT_EQ(input.status, 0) << input.err;
    EXPECT_EQ(input.out,
              "input-select set to 17: HDMI 1; not verified: VCP 0x60 (Input Select) cannot be read back meaningfully: "
              "the monitor may leave for the new input\n");
    auto power = vcpctl({"--json", "set", "power", "1", "--verify"});
    EXPECT_EQ(power.status, 0) << power.err;
    EXPECT_THAT(power.out, HasSubstr("\"verified\":null,\"not_verified\":\"VCP 0xD6 (Power Mode) cannot be read back"));
    EXPECT_EQ(monitor->snapshot().gets, gets);
    EXPECT_EQ(sets(), (SetLog{{0x60, 0x11}, {0xD6, 1}}));
}
