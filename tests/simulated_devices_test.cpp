// The simulated display devices and display configuration catch the misuse
// that the environment queries' tests rely on them to catch.
#include <gtest/gtest.h>

#include <cstring>

#include "common/utf.h"
#include "platform/backends.h"
#include "platform/simulated/world.h"

namespace vcpb::testing {
namespace {

namespace p = vcpb::platform;
// The simulated backend's own operations, called directly.
const p::Platform &simulated = p::simulated_platform;
using sim::Lines;

// The violations recorded so far, then forgotten with the world.
bool any_violation_contains(const sim::World &w, const std::string &text) {
    // A plain substring search, so a test quotes just the telling part of a message. Violations
    // pile up for the life of the world, so a hit may stem from an earlier call; where that
    // matters the tests compare the count as well.
    for (const auto &v : w.violations())
        if (v.find(text) != std::string::npos) return true;
    return false;
}

TEST(SimulatedDevices, ChecksTheRecordsItIsGiven) {
    sim::World w;
    w.devices.add_adapter().add_display(u"MONITOR\\ABC0001");
    w.devices.add_adapter();

    p::DISPLAY_DEVICEW r{};
    // Four bytes short of the expected 840. The call is refused with 0 and the mistake is also
    // recorded.
    r.cb = 836;
    EXPECT_EQ(simulated.EnumDisplayDevicesW(nullptr, 0, &r, 0), 0);
    EXPECT_TRUE(any_violation_contains(w, "cb is not 840"));

    // Left over from the first adapter: fine for index 0, not later.
    r.cb = p::kDisplayDeviceSize;
    ASSERT_NE(simulated.EnumDisplayDevicesW(nullptr, 0, &r, 0), 0);
    // Still the one violation from the wrong cb: this call added none.
    EXPECT_EQ(w.violations().size(), 1u);
    // The record was not cleared after the adapter call filled it. The call succeeds all the same
    // and the count rises to 2, so this kind of misuse shows only in the violations, not in the
    // result.
    EXPECT_NE(simulated.EnumDisplayDevicesW(u"\\\\.\\DISPLAY1", 0, &r, 0), 0);
    EXPECT_EQ(w.violations().size(), 2u);
    EXPECT_NE(simulated.EnumDisplayDevicesW(nullptr, 1, &r, 0), 0);
    EXPECT_EQ(w.violations().size(), 3u);
    EXPECT_TRUE(any_violation_contains(w, "EnumDisplayDevicesW(null, 1, cb=840, 0): record is not zero-filled"));

    EXPECT_EQ(simulated.EnumDisplayDevicesW(nullptr, 0, nullptr, 0), 0);
    EXPECT_TRUE(any_violation_contains(w, "null record"));
}

TEST(SimulatedDevices, ReportsGapsUnknownNamesAndUnterminatedIds) {
    sim::World w;
    auto &a = w.devices.add_adapter();
    // A gap makes index 0 report nothing although index 1 exists, so a caller that stops at the
    // first 0 would miss the second display.
    a.add_display(u"MONITOR\\ABC0001").gap = true;
    a.add_display(u"MONITOR\\OVX2401").device_id_terminated = false;

    p::DISPLAY_DEVICEW r{};
    r.cb = p::kDisplayDeviceSize;
    // One record serves all three calls. The two that fail have to leave it zero-filled, or the
    // third would add a violation and the last check would fail.
    EXPECT_EQ(simulated.EnumDisplayDevicesW(u"\\\\.\\DISPLAY1", 0, &r, 0), 0);
    EXPECT_EQ(simulated.EnumDisplayDevicesW(u"\\\\.\\DISPLAY9", 1, &r, 0), 0);
    ASSERT_NE(simulated.EnumDisplayDevicesW(u"\\\\.\\DISPLAY1", 1, &r, 0), 0);
    EXPECT_EQ(vcpb::utf::to_utf8(r.DeviceName, 32), "\\\\.\\DISPLAY1\\Monitor1");
    // The length is given because the field has no terminator: "MONITOR\OVX2401" is exactly 15
    // units.
    EXPECT_EQ(vcpb::utf::to_utf8(r.DeviceID, 15), "MONITOR\\OVX2401");
    for (auto unit : r.DeviceID) EXPECT_NE(unit, 0);
    // DeviceKey follows DeviceID in the record, so with no zero in either field a read that runs
    // past the ID finds no accidental end there.
    for (auto unit : r.DeviceKey) EXPECT_NE(unit, 0);
    EXPECT_TRUE(w.violations().empty());
}

TEST(SimulatedDisplayConfig, ChecksTheArraysItIsGiven) {
    sim::World w;
    w.devices.config.paths = 2;
    w.devices.config.modes = 1;
    p::UINT32 paths = 0, modes = 0;
    ASSERT_EQ(simulated.GetDisplayConfigBufferSizes(p::QDC_DATABASE_CURRENT, &paths, &modes), p::ERROR_SUCCESS);
    ASSERT_EQ(paths, 2u);

    // A path takes 72 bytes and a mode 64, so the two paths reported above would need 144.
    auto *path_array = static_cast<p::DISPLAYCONFIG_PATH_INFO *>(simulated.AllocateMemory(72));  // one path short
    auto *mode_array = static_cast<p::DISPLAYCONFIG_MODE_INFO *>(simulated.AllocateMemory(64));
    std::memset(path_array, 0, 72);
    std::memset(mode_array, 0xFF, 64);  // not zero-filled
    p::DISPLAYCONFIG_TOPOLOGY_ID topology = p::DISPLAYCONFIG_TOPOLOGY_INTERNAL;
    // This count agrees with the short block, so the shortage can only be noticed by comparing it
    // with the 2 that the size query gave.
    p::UINT32 one = 1;
    EXPECT_NE(simulated.QueryDisplayConfig(p::QDC_DATABASE_CURRENT, &one, path_array, &modes, mode_array, &topology),
              p::ERROR_SUCCESS);
    // Both mistakes are recorded from a single call: the check of the arrays does not end at the
    // first one.
    EXPECT_TRUE(any_violation_contains(w, "path array holds fewer than the 2 elements the size query gave"));
    EXPECT_TRUE(any_violation_contains(w, "mode array is not zero-filled"));

    // Zero-filled and large enough for two paths, which leaves its origin on the stack as the
    // thing wrong with it.
    p::DISPLAYCONFIG_PATH_INFO on_stack[2] = {};
    EXPECT_NE(simulated.QueryDisplayConfig(p::QDC_DATABASE_CURRENT, &paths, on_stack, &modes, nullptr, &topology),
              p::ERROR_SUCCESS);
    EXPECT_TRUE(any_violation_contains(w, "path array is not a live block from AllocateMemory"));
    EXPECT_TRUE(any_violation_contains(w, "null mode array"));
    // Neither refused query wrote a topology, so the value set beforehand is still there.
    EXPECT_EQ(topology, p::DISPLAYCONFIG_TOPOLOGY_INTERNAL);
    simulated.ReleaseMemory(path_array);
    simulated.ReleaseMemory(mode_array);
}

}  // namespace
}  // namespace vcpb::testing
