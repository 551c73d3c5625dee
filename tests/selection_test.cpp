// Monitor selection and release.
#include <functional>

#include "common/utf.h"
#include "fixture.h"
#include "monitor/selection.h"

namespace vcpb::testing {
namespace {

using SelectionTest = LibraryTest;

// The names carry the device prefix with its backslashes escaped, so the string compared is
// \\.\DISPLAY1.
const char16_t *kDisplay1 = u"\\\\.\\DISPLAY1";
const char16_t *kDisplay2 = u"\\\\.\\DISPLAY2";

// Where a feature call lands: the handle's name in the call log.
std::string target_of_next_write(sim::World &world) {
    // Emptying the log first means that a SetVCPFeature line found below comes from this very
    // call. It also throws away what the test had logged so far, so a test has to check its log
    // before it calls this.
    world.clear_log();
    Projector_SET_Saturation(1);
    auto writes = world.log("SetVCPFeature");
    // "SetVCPFeature(" is 14 characters long, so the handle runs from position 14 to the first
    // comma: a line starting "SetVCPFeature(PM1," gives "PM1". With no selection the call reaches
    // no platform function and the answer is "none".
    return writes.empty() ? "none" : writes.front().substr(14, writes.front().find(',') - 14);
}

TEST_F(SelectionTest, LoadTimeStateIsUntouched) {
    // init_MCCS refuses negative indexes, so -1 cannot be mistaken for an index that a caller
    // stored.
    EXPECT_EQ(Ovri_get_Monitor_index(), -1);
    EXPECT_EQ(monitor::selected_monitor(), nullptr);
    EXPECT_TRUE(world.calls().empty());
}

TEST_F(SelectionTest, SelectsByDeviceNameAmongAllMonitors) {
    display(1);
    display(2);
    display(3);
    // The wanted display stands in the middle, so the log can show that HMON3 is still visited
    // after HMON2 has matched. The index 7 is the caller's own number: it is stored as given and
    // has no part in finding the monitor.
    ASSERT_TRUE(init_MCCS(7, kDisplay2, 0, 0));
    EXPECT_EQ(Ovri_get_Monitor_index(), 7);
    // Every monitor is looked at, also after the match.
    EXPECT_EQ(world.log(), (Lines{
                               "EnumDisplayMonitors(null, null, callback, 0)",
                               "GetMonitorInfoW(HMON1, cbSize=104)",
                               "GetMonitorInfoW(HMON2, cbSize=104)",
                               "GetMonitorInfoW(HMON3, cbSize=104)",
                               "GetNumberOfPhysicalMonitorsFromHMONITOR(HMON2)",
                               "AllocateMemory(" + std::to_string(sizeof(platform::PHYSICAL_MONITOR)) + ")",
                               "GetPhysicalMonitorsFromHMONITOR(HMON2, 1)",
                           }));
    // PM1 although the match is the second display: only HMON2 was asked for physical monitors, so
    // its handle is the first one given out.
    EXPECT_EQ(target_of_next_write(world), "PM1");
}

TEST_F(SelectionTest, DeviceNamesMatchOnlyExactly) {
    display(1);
    world.addDisplay(u"\\\\.\\DISPLAY10");
    // Tried in turn: another letter case, a beginning shared by both devices, a trailing space,
    // the name without its prefix, and an empty name. The loop needs no release between rounds
    // because no round matches, so there is no earlier match to fall back on.
    for (const char16_t *name : {u"\\\\.\\display1", u"\\\\.\\DISPLAY", u"\\\\.\\DISPLAY1 ", u"DISPLAY1", u""}) {
        EXPECT_FALSE(init_MCCS(0, name, 0, 0)) << vcpb::utf::to_utf8(name);
        EXPECT_EQ(monitor::selected_monitor(), nullptr);
    }
}

TEST_F(SelectionTest, MonitorWhoseInformationFailsNeverMatches) {
    display(1).info_fails = true;
    EXPECT_FALSE(init_MCCS(0, kDisplay1, 0, 0));
    world.clear_log();
    world.display(0).info_fails = false;
    // Here the record is filled in before failure is reported. A search that compared the name
    // without looking at the call's result would match DISPLAY1.
    world.inject("GetMonitorInfoW", Fault::fails_after_writing);
    EXPECT_FALSE(init_MCCS(0, kDisplay1, 0, 0));
}

// The outcomes of one init_MCCS on DISPLAY1, each from a fresh world.
struct Outcome {
    const char *name;
    // Runs after DISPLAY1 has been added, so it may change that display through w.display(0) as
    // well as inject faults.
    std::function<void(sim::World &)> arrange;
    const char16_t *device;
    // What init_MCCS returns. The same value decides whether a monitor counts as selected
    // afterwards and whether a feature write gets through.
    bool result;
};

TEST_F(SelectionTest, OutcomesTable) {
    const Outcome cases[] = {
        {"name matches, monitors obtained", [](sim::World &) {}, kDisplay1, true},
        {"name matches nothing, no earlier match", [](sim::World &) {}, kDisplay2, false},
        {"count not obtained",
         [](sim::World &w) { w.inject("GetNumberOfPhysicalMonitorsFromHMONITOR", Fault::fails); }, kDisplay1, false},
        {"count written, then failure reported",
         [](sim::World &w) { w.inject("GetNumberOfPhysicalMonitorsFromHMONITOR", Fault::fails_after_writing); },
         kDisplay1, false},
        {"allocation fails", [](sim::World &w) { w.inject("AllocateMemory", Fault::fails); }, kDisplay1, false},
        {"physical monitors not obtained",
         [](sim::World &w) { w.inject("GetPhysicalMonitorsFromHMONITOR", Fault::fails); }, kDisplay1, false},
        {"physical monitors written, then failure reported",
         [](sim::World &w) { w.inject("GetPhysicalMonitorsFromHMONITOR", Fault::fails_after_writing); }, kDisplay1,
         false},
        {"success reported as another nonzero value",
         [](sim::World &w) {
             w.inject("GetNumberOfPhysicalMonitorsFromHMONITOR", Fault::returns_other_nonzero);
             w.inject("GetPhysicalMonitorsFromHMONITOR", Fault::returns_other_nonzero);
         },
         kDisplay1, true},
        {"display without physical monitors", [](sim::World &w) { w.display(0).physical(0); }, kDisplay1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::World w;  // active until the end of this case
        // The library's state outlives a world. Without this reset the index 3 left by the
        // previous case would satisfy the index check below even if nothing had been stored.
        reset_library_state();
        w.addDisplay(kDisplay1);
        c.arrange(w);

        EXPECT_EQ(init_MCCS(3, c.device, 0, 0), c.result);
        EXPECT_EQ(Ovri_get_Monitor_index(), 3);  // stored whatever the outcome
        EXPECT_EQ(monitor::selected_monitor() != nullptr, c.result);
        // The faults were meant for init_MCCS; the write and the release that follow run against a
        // working platform.
        w.clear_faults();
        w.clear_log();
        EXPECT_EQ(Projector_SET_Saturation(5), c.result ? 1 : 0);
        EXPECT_EQ(w.log().size(), c.result ? 1u : 0u) << "no platform call without a selection";
        FreePhysicalMonitor();
        // Checked for the failing cases too, so a memory block or handle left behind by a
        // selection that stopped halfway would show up here.
        EXPECT_EQ(w.check_clean(), Lines{});
    }
}

TEST_F(SelectionTest, NegativeIndexChangesNothing) {
    display(1);
    ASSERT_TRUE(init_MCCS(4, kDisplay1, 0, 0));
    world.clear_log();
    // DISPLAY9 does not exist either, but the negative index is refused before the name is looked
    // for: not even the enumeration is logged, and the handle selected before stays usable.
    EXPECT_FALSE(init_MCCS(-1, u"\\\\.\\DISPLAY9", 0, 0));
    EXPECT_TRUE(world.calls().empty());
    EXPECT_EQ(Ovri_get_Monitor_index(), 4);
    EXPECT_EQ(target_of_next_write(world), "PM1");
}

TEST_F(SelectionTest, NamesThatDoNotFitAreRefusedLikeANegativeIndex) {
    display(1);
    ASSERT_TRUE(init_MCCS(4, kDisplay1, 0, 0));
    world.clear_log();
    // 255 units are one too many; the longest name taken has 254, as the end of this test shows.
    std::u16string too_long(255, u'A');
    // The cast is needed because the elements of a braced list in a range-for must share one type,
    // which a bare nullptr would not.
    for (const char16_t *name : {static_cast<const char16_t *>(nullptr), too_long.c_str()}) {
        EXPECT_FALSE(init_MCCS(5, name, 0, 0));
        EXPECT_TRUE(world.calls().empty());
        EXPECT_EQ(Ovri_get_Monitor_index(), 4);
        EXPECT_EQ(target_of_next_write(world), "PM1");
        // The write made by target_of_next_write is still in the log and would break the next
        // round's check for no calls.
        world.clear_log();
    }
    // 254 characters fit: the name is taken and looked for.
    FreePhysicalMonitor();
    std::u16string longest(254, u'A');
    // This fails only because of the release just before it: with the DISPLAY1 match still held,
    // an unmatched name would reuse it and succeed. The index is stored even so.
    EXPECT_FALSE(init_MCCS(5, longest.c_str(), 0, 0));
    EXPECT_EQ(Ovri_get_Monitor_index(), 5);
    EXPECT_EQ(std::u16string(state().wanted_device_name), longest);
}

TEST_F(SelectionTest, UnmatchedNameReusesTheMonitorMatchedBeforeUntilReleased) {
    display(1);
    ASSERT_TRUE(init_MCCS(0, kDisplay1, 0, 0));
    // No release in between: the earlier match still counts, and its
    // physical monitors are obtained afresh.
    EXPECT_TRUE(init_MCCS(1, kDisplay2, 0, 0));
    // PM1 went with the first selection, and asking the same display again yields a new handle,
    // PM2.
    EXPECT_EQ(target_of_next_write(world), "PM2");
    FreePhysicalMonitor();
    // The release also forgets the match, so the same call that succeeded above now fails, while
    // its index is still stored.
    EXPECT_FALSE(init_MCCS(2, kDisplay2, 0, 0));
    EXPECT_EQ(Ovri_get_Monitor_index(), 2);
}

TEST_F(SelectionTest, ReselectingReleasesTheHandlesItReplaces) {
    display(1, 2);
    display(2, 3);
    ASSERT_TRUE(init_MCCS(0, kDisplay1, 0, 0));
    world.clear_log();
    // The first display gave PM1 and PM2, the second gives PM3, PM4 and PM5. Flag 1 with index 2
    // picks the third of these, PM5, and three handles stay live.
    ASSERT_TRUE(init_MCCS(1, kDisplay2, 1, 2));
    // The earlier handles go before anything else is asked of the platform.
    EXPECT_EQ(world.log().front(), "DestroyPhysicalMonitors(2, [PM1, PM2])");
    EXPECT_EQ(world.live_physical_handles(), 3u);
    EXPECT_EQ(target_of_next_write(world), "PM5");
    FreePhysicalMonitor();
    EXPECT_EQ(world.live_physical_handles(), 0u);
    EXPECT_EQ(world.live_blocks(), 0u);
}

struct Choice {
    std::size_t physical_count;
    // Passed as the third argument of init_MCCS, with physical_index as the fourth.
    int32_t choice_flag;
    int32_t physical_index;
    const char *selected;  // handles are numbered in the order the platform gave them
};

TEST_F(SelectionTest, ChoiceOfPhysicalMonitor) {
    // The index counts from 0 and the handles from 1, so index 2 gives PM3. It is followed only if
    // the flag is exactly 1, there is more than one monitor and the index lies inside the array;
    // otherwise the first monitor is taken.
    const Choice cases[] = {
        {3, 1, 2, "PM3"}, {3, 1, 1, "PM2"}, {3, 1, 0, "PM1"},
        {3, 2, 2, "PM1"},                          // only the exact flag 1 counts
        {3, 0, 2, "PM1"}, {3, -1, 2, "PM1"},
        {1, 1, 5, "PM1"},                          // one monitor: the index is not looked at
        {3, 1, 3, "PM1"}, {3, 1, -1, "PM1"},       // outside the array: the first
        {3, 1, INT32_MIN, "PM1"}, {3, 1, INT32_MAX, "PM1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.physical_count << " monitors, flag " << c.choice_flag << ", index "
                                          << c.physical_index);
        // Handle numbers start again at PM1 in a new world, which the expected names depend on.
        sim::World w;
        reset_library_state();
        w.addDisplay(kDisplay1).physical(c.physical_count);
        EXPECT_TRUE(init_MCCS(0, kDisplay1, c.choice_flag, c.physical_index));
        EXPECT_EQ(target_of_next_write(w), c.selected);
        w.clear_log();
        FreePhysicalMonitor();
        // Every handle the platform gave is destroyed once, the displaced one included.
        EXPECT_EQ(w.log("DestroyPhysicalMonitors").size(), 1u);
        EXPECT_EQ(w.check_clean(), Lines{});
    }
}

TEST_F(SelectionTest, ReleaseIsIdempotentAndKeepsTheIndex) {
    FreePhysicalMonitor();  // before any selection
    EXPECT_TRUE(world.calls().empty());

    display(1, 3);
    ASSERT_TRUE(init_MCCS(6, kDisplay1, 1, 2));
    world.clear_log();
    FreePhysicalMonitor();
    // Index 2 put PM3 in front by exchanging it with PM1, so the array still holds all three
    // handles and can be destroyed in one call. That call comes before the memory holding the
    // array is released.
    EXPECT_EQ(world.log(), (Lines{"DestroyPhysicalMonitors(3, [PM3, PM2, PM1])",
                                  "ReleaseMemory(" + std::to_string(3 * sizeof(platform::PHYSICAL_MONITOR)) + " bytes)"}));
    world.clear_log();
    FreePhysicalMonitor();
    EXPECT_TRUE(world.calls().empty());
    EXPECT_EQ(state().found_monitor, nullptr);
    EXPECT_EQ(Ovri_get_Monitor_index(), 6);
    // With the selection gone the write reports 0 and does not reach the platform.
    EXPECT_EQ(Projector_SET_Brightness(3), 0);
    EXPECT_TRUE(world.calls().empty());
}

}  // namespace
}  // namespace vcpb::testing
