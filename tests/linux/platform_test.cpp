// The Linux backend's operations on an emulated machine: displays from
// sysfs, physical monitors on their DDC buses, VCP and capabilities over
// DDC/CI through emulated monitors that enforce the standard's timing and
// misbehave on request. Every test ends with no timing violation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/linux/backend.h"
#include "platform/linux/channel.h"
#include "testbed.h"

namespace os = vcpb::platform::linux_os;
namespace p = vcpb::platform;
namespace emu = vcpb::emulator;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

std::vector<p::HMONITOR> monitors() {
    std::vector<p::HMONITOR> out;
    os::EnumDisplayMonitors(
        nullptr, nullptr,
        [](p::HMONITOR m, p::HDC, p::RECT *, p::LPARAM data) -> p::BOOL {
            reinterpret_cast<std::vector<p::HMONITOR> *>(data)->push_back(m);
            return 1;
        },
        reinterpret_cast<p::LPARAM>(&out));
    return out;
}

std::string device_name(p::HMONITOR m) {
    p::MONITORINFOEXW info{};
    info.cbSize = p::kMonitorInfoExSize;
    if (!os::GetMonitorInfoW(m, &info)) return "(no info)";
    return vcpb::utf::to_utf8(std::u16string(info.szDevice));
}

std::vector<std::string> device_names() {
    std::vector<std::string> out;
    for (auto m : monitors()) out.push_back(device_name(m));
    return out;
}

// The physical monitor of a display monitor, destroyed with the object.
struct Physical {
    p::PHYSICAL_MONITOR pm{};
    bool ok = false;
    explicit Physical(p::HMONITOR m) {
        p::DWORD count = 0;
        ok = os::GetNumberOfPhysicalMonitorsFromHMONITOR(m, &count) && count == 1 &&
             os::GetPhysicalMonitorsFromHMONITOR(m, 1, &pm);
    }
    ~Physical() {
        if (ok) os::DestroyPhysicalMonitors(1, &pm);
    }
    p::HANDLE h() const { return pm.hPhysicalMonitor; }
    std::string description() const { return vcpb::utf::to_utf8(std::u16string(pm.szPhysicalMonitorDescription)); }
};

class LinuxPlatform : public testing::Test {
   protected:
    void TearDown() override { EXPECT_THAT(bed.violations(), IsEmpty()); }
    emu::Testbed bed;
};

}  // namespace

TEST_F(LinuxPlatform, ListsConnectedConnectorsInCardThenConnectorOrder) {
    unsigned c0 = bed.add_card(), c1 = bed.add_card();
    bed.add_connector(c1, "HDMI-A-2");
    bed.add_connector(c0, "DP-10");
    emu::Testbed::ConnectorOptions off;
    off.connected = false;
    bed.add_connector(c0, "DP-1", off);
    bed.add_connector(c0, "DP-2");
    bed.add_connector(c0, "eDP-1");
    EXPECT_THAT(device_names(), ElementsAre("card0-DP-2", "card0-DP-10", "card0-eDP-1", "card1-HDMI-A-2"));

    auto ms = monitors();
    p::MONITORINFOEXW info{};
    info.cbSize = p::kMonitorInfoExSize;
    ASSERT_TRUE(os::GetMonitorInfoW(ms[0], &info));
    EXPECT_EQ(info.dwFlags, 1u);  // the primary
    ASSERT_TRUE(os::GetMonitorInfoW(ms[3], &info));
    EXPECT_EQ(info.dwFlags, 0u);
    EXPECT_EQ(bed.requests(), 0u);  // finding displays sends nothing
}

TEST_F(LinuxPlatform, GetsAndSetsVcpFeaturesOverDdcCi) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->vcp[0x10] = {60, 100};
    d.monitor->vcp[0xE0] = {1, 4, true};
    Physical pm(monitors().at(0));
    ASSERT_TRUE(pm.ok);
    EXPECT_EQ(pm.description(), "EMU DP-1");

    p::DWORD current = 0, maximum = 0, minimum = 9;
    p::MC_VCP_CODE_TYPE type = p::MC_SET_PARAMETER;
    ASSERT_TRUE(os::GetVCPFeatureAndVCPFeatureReply(pm.h(), 0xE0, &type, &current, &maximum));
    EXPECT_EQ(current, 1u);
    EXPECT_EQ(maximum, 4u);
    EXPECT_EQ(type, p::MC_MOMENTARY);

    ASSERT_TRUE(os::SetMonitorBrightness(pm.h(), 35));
    ASSERT_TRUE(os::GetMonitorBrightness(pm.h(), &minimum, &current, &maximum));
    EXPECT_EQ(minimum, 0u);
    EXPECT_EQ(current, 35u);
    EXPECT_EQ(maximum, 100u);
    auto stats = d.monitor->snapshot();
    EXPECT_EQ(stats.gets, 2u);
    EXPECT_EQ(stats.sets, 1u);
    EXPECT_EQ(stats.replies, 2u);
    EXPECT_EQ(stats.null_replies, 0u);
}
