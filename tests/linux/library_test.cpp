// The library's exports on the Linux platform, on an emulated machine: a
// host's session from selection to release, with the same results as on
// Windows, and every exchange through the emulated monitors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/backends.h"
#include "platform/platform.h"
#include "testbed.h"
#include "vcpbridge.h"
#include "vcpbridge_displays.h"

namespace emu = vcpb::emulator;
using testing::IsEmpty;

namespace {

// Each test gets a machine of its own, but the library's selection belongs to the process and
// would outlive it. The fixture therefore releases the selection while bed still exists, since
// members are destroyed only after TearDown.
class LinuxLibrary : public testing::Test {
   protected:
    void SetUp() override { ASSERT_STREQ(vcpb::platform::default_platform().name, "linux"); }
    void TearDown() override {
        // Runs after every test, including those that selected nothing or have already released,
        // so the export must accept a call with no selection. It comes before the violations are
        // read so that the release itself is covered too.
        FreePhysicalMonitor();
        EXPECT_THAT(bed.violations(), IsEmpty());
    }
    emu::Testbed bed;
};

const char kCapabilities[] =
    "(prot(monitor)type(lcd)model(QVB27)cmds(01 02 03 0C E3 F3)vcp(02 04 10 12 16 18 1A 60(0F 11) E0(00 01 02 03))"
    "mccs_ver(2.2))";

}  // namespace

TEST_F(LinuxLibrary, AHostSessionReachesTheSelectedMonitor) {
    bed.add_card();
    auto first = bed.add_connector(0, "DP-1");
    auto second = bed.add_connector(0, "HDMI-A-1");
    // Both monitors get the same features, so a command sent to the wrong one would succeed as
    // well; only the request counts at the end tell them apart.
    for (auto *d : {&first, &second}) {
        d->monitor->vcp[0x10] = {50, 100};
        d->monitor->vcp[0xE0] = {0, 3};
        d->monitor->capabilities = kCapabilities;
    }
    ASSERT_TRUE(init_MCCS(1, u"card0-HDMI-A-1", 0, 0));
    EXPECT_EQ(Projector_SET_Brightness(70), 1u);
    EXPECT_EQ(Projector_Set_DisplayMode(2), 1u);
    // Minimum starts at 9 so that the 0 expected below must have been written by the call.
    vcpb_dword minimum = 9, current = 0, maximum = 0;
    EXPECT_EQ(Projector_GET_Brightness(&minimum, &current, &maximum), 1u);
    EXPECT_EQ(current, 70u);
    EXPECT_EQ(minimum, 0u);
    EXPECT_EQ(Projector_GET_DisplayMode(&current, &maximum), 1u);
    EXPECT_EQ(current, 2u);
    EXPECT_EQ(maximum, 3u);
    EXPECT_EQ(Projector_Get_VCP_code(0xDC, &current, &maximum), 0u);  // unsupported
    EXPECT_TRUE(Projector_Get_VCP_Support_List());
    EXPECT_TRUE(Projector_Get_VCP_Support_List());
    FreePhysicalMonitor();
    EXPECT_EQ(Projector_SET_Brightness(10), 0u);  // no selection

    auto s = second.monitor->snapshot();
    // The two sets are brightness 70 and mode 2. The brightness 10 tried after the release must
    // not reach the monitor, or this would be 3.
    EXPECT_EQ(s.sets, 2u);
    // Brightness, display mode and 0xDC: the unsupported code still costs one request, and its
    // answer is final, so it is not retried.
    EXPECT_EQ(s.gets, 3u);
    // Both checks read the string once: the handle keeps it.
    unsigned fragments = (sizeof kCapabilities - 1 + 31) / 32 + 1;
    // The string has 123 characters: (123 + 31) / 32 gives 4 fragments with text, and the empty
    // one that ends the read makes 5. A second read would make it 10.
    EXPECT_EQ(s.capabilities, fragments);
    EXPECT_EQ(first.monitor->snapshot().requests, 0u);
}

TEST_F(LinuxLibrary, ADisplayWithoutDdcIsSelectedAndItsFeatureCallsFail) {
    bed.add_card();
    emu::Testbed::ConnectorOptions panel;
    // With no bus there is no emulated monitor either, so the Display returned has a null monitor
    // and only the calls' results can be checked.
    panel.attach = emu::Attach::none;
    bed.add_connector(0, "eDP-1", panel);
    ASSERT_TRUE(init_MCCS(0, u"card0-eDP-1", 0, 0));
    vcpb_dword current = 0, maximum = 0;
    EXPECT_EQ(Projector_SET_Contrast(5), 0u);
    EXPECT_EQ(Projector_Get_VCP_code(0x10, &current, &maximum), 0u);
    EXPECT_FALSE(Projector_Get_VCP_Support_List());
}

TEST_F(LinuxLibrary, ReselectingWithoutReleaseLeavesNoBusOpen) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    // The preload redirects /dev to the testbed's root, so the descriptors have to be looked for
    // under that path.
    std::string node = bed.root() + "/dev/i2c-" + std::to_string(d.bus);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(init_MCCS(0, u"card0-DP-1", 0, 0));
    // One descriptor after three selections: each new selection closes the bus of the one before.
    EXPECT_EQ(emu::open_descriptors_on(node), 1);
    FreePhysicalMonitor();
    EXPECT_EQ(emu::open_descriptors_on(node), 0);
}

TEST_F(LinuxLibrary, NamesMatchExactlyAndMissingDisplaysAreNotSelected) {
    bed.add_card();
    bed.add_connector(0, "DP-1");
    EXPECT_FALSE(init_MCCS(0, u"CARD0-DP-1", 0, 0));
    EXPECT_FALSE(init_MCCS(0, u"card0-DP-2", 0, 0));
    // Shows that the refusals above came from the names and not from the machine.
    EXPECT_TRUE(init_MCCS(0, u"card0-DP-1", 0, 0));
}

TEST_F(LinuxLibrary, TheMakerCheckReadsTheHardwareIdOfActiveDisplays) {
    bed.add_card();
    bed.add_card();
    bed.add_connector(0, "DP-1");
    EXPECT_FALSE(ovri_query_projector_model_name());

    emu::Testbed::ConnectorOptions maker;
    maker.edid = emu::make_edid("OVX", 0x00A1, 7, "OVX P1");
    maker.enabled = false;  // attached, but the desktop does not use it
    bed.add_connector(1, "HDMI-A-1", maker);
    EXPECT_FALSE(ovri_query_projector_model_name());
    maker.enabled = true;
    // A second connector is added and the first stays disabled, so only the enabled one can turn
    // the answer to true.
    bed.add_connector(1, "HDMI-A-2", maker);
    EXPECT_TRUE(ovri_query_projector_model_name());
    EXPECT_EQ(bed.requests(), 0u);  // sysfs only
}

TEST_F(LinuxLibrary, TheListingNamesEachConnectorAndWhoItsMonitorIsFromSysfsAlone) {
    bed.add_card();
    emu::Testbed::ConnectorOptions known;
    known.edid = emu::make_edid("QVB", 0x2701, 4711, "QVB27");
    bed.add_connector(0, "DP-1", known);
    emu::Testbed::ConnectorOptions panel;
    panel.attach = emu::Attach::none;
    panel.edid = {0x00, 0x01};  // no EDID to decode
    bed.add_connector(0, "eDP-1", panel);
    emu::Testbed::ConnectorOptions unplugged;
    unplugged.connected = false;
    bed.add_connector(0, "HDMI-A-1", unplugged);

    ASSERT_TRUE(init_MCCS(0, u"card0-DP-1", 0, 0));  // a selection in force stays so
    vcpb_display_info displays[4];
    // Three connectors exist, but the disconnected one is left out; the array has room to spare,
    // so the 2 is not a cut-off.
    ASSERT_EQ(vcpb_list_displays(displays, 4), 2);
    EXPECT_EQ(std::u16string(displays[0].device_name), u"card0-DP-1");
    EXPECT_TRUE(displays[0].primary);
    ASSERT_EQ(displays[0].physical_count, 1);
    const vcpb_physical_monitor_info &monitor = displays[0].physical[0];
    EXPECT_EQ(std::u16string(monitor.description), u"QVB27");
    ASSERT_TRUE(monitor.identified);
    EXPECT_STREQ(monitor.identity.pnp_id, "QVB");
    EXPECT_EQ(monitor.identity.product_code, 0x2701);
    EXPECT_EQ(monitor.identity.serial_number, 4711u);
    EXPECT_STREQ(monitor.identity.product_name, "QVB27");
    EXPECT_EQ(std::u16string(displays[1].device_name), u"card0-eDP-1");
    // The panel still has a physical entry, but no identity: identified has to be checked before
    // identity is read.
    EXPECT_FALSE(displays[1].physical[0].identified);
    EXPECT_EQ(Projector_SET_Brightness(30), 1u);
    // With no array the call still returns the full count, which lets a host size its buffer
    // first.
    EXPECT_EQ(vcpb_list_displays(nullptr, 0), 2);
    EXPECT_EQ(bed.requests(), 1u);  // the set alone: the listing asked no monitor
}

TEST_F(LinuxLibrary, WithoutAnXDesktopTheWatcherAndTopologyFailCleanly) {
    bed.add_card();
    bed.add_connector(0, "DP-1");
    EXPECT_FALSE(GetCurrentDisplayConfig());
    EXPECT_FALSE(ovri_init_windows_evenet_hook(1));
    // The hook was refused above, so there is nothing to remove, and the call must cope with that.
    EXPECT_EQ(ovri_unhook_windows_event(), 0);
}
