// ddcutil, an independent peer, against the same emulated monitor as the
// library: what one sets, the other reads, and both read the same
// capabilities. Two implementations that agree check the emulator as much
// as the backend.
//
// ddcutil does not know of the library's hold file: a script that runs
// ddcutil right after `vcpctl set` must give the display its 50 ms itself.
// Here another vcpctl command stands between them and waits them out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/backends.h"
#include "process.h"
#include "testbed.h"

namespace emu = vcpb::emulator;
namespace p = vcpb::platform;
using testing::IsEmpty;

namespace {

class WithDdcutil : public testing::Test {
   protected:
    void SetUp() override {
        bed.add_card();
        display = bed.add_connector(0, "DP-1");
        display.monitor->vcp[0x10] = {40, 100};
        display.monitor->vcp[0x12] = {50, 100};
        display.monitor->vcp[0xDF] = {0x0202, 0};  // MCCS 2.2
        cache = bed.root() + "/ddcutil-cache";  // a cache of this test's own, empty
    }
    void TearDown() override { EXPECT_THAT(bed.violations(), IsEmpty()); }

    emu::Run ddcutil(std::vector<std::string> args) {
        args.insert(args.begin(), DDCUTIL_BINARY);
        args.insert(args.end(), {"--bus", std::to_string(display.bus)});
        emu::RunOptions o;
        o.set.push_back("XDG_CACHE_HOME=" + cache);
        return emu::run(args, o);
    }
    emu::Run vcpctl(std::vector<std::string> args) {
        args.insert(args.begin(), VCPCTL_BINARY);
        emu::RunOptions o;
        o.unset.push_back("VCPB_PLATFORM");
        return emu::run(args, o);
    }
    // ddcutil's reading of a VCP code: current value and maximum.
    std::pair<int, int> ddcutil_get(const std::string &code) {
        auto r = ddcutil({"getvcp", code});
        std::smatch m;
        if (r.status != 0 || !std::regex_search(r.out, m, std::regex("current value = +(\\d+), max value = +(\\d+)")))
            ADD_FAILURE() << "ddcutil getvcp " << code << ": " << r.status << "\n" << r.out << r.err;
        else
            return {std::stoi(m[1]), std::stoi(m[2])};
        return {-1, -1};
    }

    emu::Testbed bed;
    emu::Display display;
    std::string cache;
};

}  // namespace

TEST_F(WithDdcutil, WhatVcpctlSetsDdcutilReads) {
    EXPECT_EQ(vcpctl({"set", "brightness", "61"}).status, 0);
    EXPECT_EQ(vcpctl({"vcp", "set", "0x12", "17"}).status, 0);
    EXPECT_EQ(vcpctl({"get", "brightness"}).out, "brightness = 61 (minimum 0, maximum 100)\n");
    EXPECT_EQ(ddcutil_get("10"), std::make_pair(61, 100));
    EXPECT_EQ(ddcutil_get("12"), std::make_pair(17, 100));
}

TEST_F(WithDdcutil, WhatDdcutilSetsVcpctlReads) {
    auto set = ddcutil({"setvcp", "10", "23"});  // and reads it back
    EXPECT_EQ(set.status, 0) << set.out << set.err;
    EXPECT_EQ(vcpctl({"get", "brightness"}).out, "brightness = 23 (minimum 0, maximum 100)\n");
    EXPECT_EQ(ddcutil({"setvcp", "12", "77"}).status, 0);
    EXPECT_EQ(vcpctl({"--json", "vcp", "get", "0x12"}).out,
              "{\"display\":\"card0-DP-1\",\"physical\":0,\"vcp_code\":\"0x12\",\"name\":\"Contrast\",\"minimum\":0,\"current\":77,"
              "\"maximum\":100}\n");
    EXPECT_THAT(display.monitor->snapshot().set_log,
                testing::ElementsAre(std::pair<uint8_t, uint16_t>{0x10, 23}, std::pair<uint8_t, uint16_t>{0x12, 77}));
}

// What ddcutil saves, vcpctl puts back: only the values that changed since.
TEST_F(WithDdcutil, VcpctlLoadsWhatDdcutilDumped) {
    display.monitor->capabilities = "(prot(monitor)type(lcd)vcp(10 12 16 60(0F 11))mccs_ver(2.2))";
    display.monitor->vcp[0x16] = {45, 100};
    const std::string file = bed.root() + "/saved.vcp";
    auto dumped = ddcutil({"dumpvcp", file});
    ASSERT_EQ(dumped.status, 0) << dumped.out << dumped.err;
    display.monitor->with_lock([](emu::Monitor &m) {
        m.vcp[0x10].current = 90;
        m.vcp[0x16].current = 10;
    });
    auto loaded = vcpctl({"load", file});
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, "loaded " + file + " into card0-DP-1: 2 value(s) written, 1 already so\n"
                          "  VCP 0x10 (Luminance): 90 -> 40\n  VCP 0x16 (Video Gain (Drive): Red): 10 -> 45\n");
    EXPECT_THAT(display.monitor->snapshot().set_log,
                testing::ElementsAre(std::pair<uint8_t, uint16_t>{0x10, 40}, std::pair<uint8_t, uint16_t>{0x16, 45}));
}

// The library's string, read in this process through the Linux platform.
std::string library_capabilities() {
    const p::Platform &os = p::linux_platform;
    std::vector<p::HMONITOR> monitors;
    os.EnumDisplayMonitors(
        nullptr, nullptr,
        [](p::HMONITOR m, p::HDC, p::RECT *, p::LPARAM data) -> p::BOOL {
            reinterpret_cast<std::vector<p::HMONITOR> *>(data)->push_back(m);
            return 1;
        },
        reinterpret_cast<p::LPARAM>(&monitors));
    p::PHYSICAL_MONITOR pm{};
    if (monitors.size() != 1 || !os.GetPhysicalMonitorsFromHMONITOR(monitors[0], 1, &pm)) return "(no monitor)";
    p::DWORD length = 0;
    std::string text = "(not read)";
    if (os.GetCapabilitiesStringLength(pm.hPhysicalMonitor, &length)) {
        std::vector<char> buffer(length);
        if (os.CapabilitiesRequestAndCapabilitiesReply(pm.hPhysicalMonitor, buffer.data(), length))
            text = buffer.data();
    }
    os.DestroyPhysicalMonitors(1, &pm);
    return text;
}

class CapabilitiesAgree : public WithDdcutil, public testing::WithParamInterface<const char *> {};

TEST_P(CapabilitiesAgree, WithDdcutil) {
    std::ifstream in(std::string(VCPB_CAPABILITIES_DATA) + "/" + GetParam(), std::ios::binary);
    std::string caps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(caps.empty());
    display.monitor->capabilities = caps;

    auto r = ddcutil({"capabilities", "--verbose"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Unparsed capabilities string: ([^\n]*)"))) << r.out << r.err;
    EXPECT_EQ(m[1].str(), caps);
    unsigned before = display.monitor->snapshot().capabilities;
    EXPECT_EQ(library_capabilities(), caps);
    unsigned fragments = static_cast<unsigned>((caps.size() + 31) / 32) + 1;
    EXPECT_EQ(display.monitor->snapshot().capabilities - before, fragments);
}

// Two of the real strings vcpctl's parser tests read: an LG 27UD58 and a
// ViewSonic VX4380, the latter without its outer parentheses, as it was sent.
INSTANTIATE_TEST_SUITE_P(RealStrings, CapabilitiesAgree, testing::Values("01.txt", "22.txt"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == "01.txt" ? "lg_27ud58" : "viewsonic_vx4380";
                         });
