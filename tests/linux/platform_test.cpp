// The Linux backend's operations on an emulated machine: displays from
// sysfs, physical monitors on their DDC buses, VCP and capabilities over
// DDC/CI through emulated monitors that enforce the standard's timing and
// misbehave on request. Every test ends with no timing violation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/linux/backend.h"
#include "platform/linux/ddc/channel.h"
#include "platform/linux/ddc/sysfs.h"
#include "platform/linux/desktop/topology.h"
#include "platform/linux/monitors.h"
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

// Misbehaviours of real monitors: each costs retries, and the value read is
// still the display's (or the read fails cleanly); the exchanges show how
// many tries it took.
struct FaultCase {
    const char *name;
    std::vector<emu::Fault> faults;
    bool succeeds;
    unsigned requests;  // Get VCP requests the display received
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class GetUnderFaults : public LinuxPlatform, public testing::WithParamInterface<FaultCase> {};

TEST_P(GetUnderFaults, GiveTheDisplaysValueOrACleanFailure) {
    const auto &c = GetParam();
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->vcp[0x12] = {42, 80};
    for (auto f : c.faults) d.monitor->queue(f);
    Physical pm(monitors().at(0));
    p::DWORD minimum = 7, current = 7, maximum = 7;
    EXPECT_EQ(os::GetMonitorContrast(pm.h(), &minimum, &current, &maximum) != 0, c.succeeds);
    if (c.succeeds) {
        EXPECT_EQ(current, 42u);
        EXPECT_EQ(maximum, 80u);
    } else {
        EXPECT_EQ(current, 7u);  // nothing of a rejected reply
    }
    EXPECT_EQ(d.monitor->snapshot().gets, c.requests);
}

using F = emu::Fault;
INSTANTIATE_TEST_SUITE_P(
    Table, GetUnderFaults,
    testing::Values(FaultCase{"none", {}, true, 1}, FaultCase{"corrupt_checksum", {F::corrupt_checksum}, true, 2},
                    FaultCase{"null_message", {F::null_message}, true, 2},
                    FaultCase{"short_read", {F::short_read}, true, 2},
                    FaultCase{"wrong_source", {F::wrong_source}, true, 2},
                    FaultCase{"wrong_opcode", {F::wrong_opcode}, true, 2},
                    FaultCase{"nothing_on_the_bus", {F::all_ones}, true, 2},
                    FaultCase{"read_not_acknowledged", {F::nack_read}, true, 2},
                    // A write that is not acknowledged never reached the display.
                    FaultCase{"write_not_acknowledged", {F::nack_write}, true, 1},
                    FaultCase{"three_in_a_row", {F::null_message, F::corrupt_checksum, F::short_read}, true, 4},
                    FaultCase{"four_in_a_row",
                              {F::null_message, F::corrupt_checksum, F::short_read, F::wrong_source},
                              false, 4}),
    [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

TEST_F(LinuxPlatform, UnsupportedCodesFailAtOnceAndNullAnswersAfterTheRetries) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    Physical pm(monitors().at(0));
    p::DWORD current = 0, maximum = 0;
    EXPECT_FALSE(os::GetVCPFeatureAndVCPFeatureReply(pm.h(), 0xDC, nullptr, &current, &maximum));
    EXPECT_EQ(d.monitor->snapshot().gets, 1u);

    d.monitor->with_lock([](emu::Monitor &m) { m.unsupported_as_null = true; });
    EXPECT_FALSE(os::GetVCPFeatureAndVCPFeatureReply(pm.h(), 0xDC, nullptr, &current, &maximum));
    EXPECT_EQ(d.monitor->snapshot().gets, 1u + os::kAttempts);
}

TEST_F(LinuxPlatform, WaitsLongerEachTryForADisplaySlowToAnswer) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->vcp[0x10] = {5, 100};
    // Ready 115 ms after the request: a fixed 40 ms wait would read Null
    // messages every time; the third try reads at 120 ms (on a busy
    // machine a late second try may already find it).
    d.monitor->ready_ms = 75;
    Physical pm(monitors().at(0));
    p::DWORD minimum, current = 0, maximum;
    ASSERT_TRUE(os::GetMonitorBrightness(pm.h(), &minimum, &current, &maximum));
    EXPECT_EQ(current, 5u);
    auto stats = d.monitor->snapshot();
    EXPECT_GE(stats.gets, 2u);
    EXPECT_LE(stats.gets, 3u);
    EXPECT_EQ(stats.null_replies, stats.gets - 1);
}

TEST_F(LinuxPlatform, SetsAreRetriedOnlyWhenTheWriteFails) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->vcp[0x16] = {0, 255};
    d.monitor->queue(emu::Fault::nack_write, 2);
    Physical pm(monitors().at(0));
    EXPECT_TRUE(os::SetMonitorRedGreenOrBlueGain(pm.h(), p::MC_RED_GAIN, 200));
    EXPECT_TRUE(os::SetMonitorRedGreenOrBlueGain(pm.h(), p::MC_BLUE_GAIN, 100));
    EXPECT_FALSE(os::SetVCPFeature(pm.h(), 0x10, 0x10000));  // no 16-bit value: refused, not cut
    EXPECT_FALSE(os::SetMonitorRedGreenOrBlueGain(pm.h(), static_cast<p::MC_GAIN_TYPE>(3), 1));
    auto stats = d.monitor->snapshot();
    EXPECT_THAT(stats.set_log, ElementsAre(std::pair<uint8_t, uint16_t>{0x16, 200}, std::pair<uint8_t, uint16_t>{0x1A, 100}));
    EXPECT_EQ(stats.nacks, 2u);

    d.monitor->with_lock([](emu::Monitor &m) { m.answers_ddc = false; });
    EXPECT_FALSE(os::SetMonitorContrast(pm.h(), 1));
    EXPECT_EQ(d.monitor->snapshot().nacks, 2u + os::kAttempts);
}

TEST_F(LinuxPlatform, ReadsCapabilitiesOncePerHandleInCheckedFragments) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    std::string caps = "(prot(monitor)type(lcd)model(EMU1)cmds(01 02 03 0C E3 F3)vcp(02 04 10 12 14(05 08 0B) "
                       "16 18 1A 60(0F 11 12) E0(00 01 02))mccs_ver(2.2))";
    d.monitor->capabilities = caps;
    d.monitor->fragment_size = 29;  // displays send fragments of their own size
    d.monitor->queue(emu::Fault::wrong_offset);
    Physical pm(monitors().at(0));

    p::DWORD length = 0;
    ASSERT_TRUE(os::GetCapabilitiesStringLength(pm.h(), &length));
    EXPECT_EQ(length, caps.size() + 1);
    std::vector<char> buffer(length, 'x');
    ASSERT_TRUE(os::CapabilitiesRequestAndCapabilitiesReply(pm.h(), buffer.data(), length));
    EXPECT_EQ(std::string(buffer.data()), caps);
    EXPECT_FALSE(os::CapabilitiesRequestAndCapabilitiesReply(pm.h(), buffer.data(), length - 1));

    unsigned fragments = (static_cast<unsigned>(caps.size()) + 28) / 29 + 1;  // and the empty one
    EXPECT_EQ(d.monitor->snapshot().capabilities, fragments + 1);  // one retried
    // A new handle takes what the first one remembered (capabilities_cache_test.cpp).
    Physical again(monitors().at(0));
    ASSERT_TRUE(os::GetCapabilitiesStringLength(again.h(), &length));
    EXPECT_EQ(length, caps.size() + 1);
    EXPECT_EQ(d.monitor->snapshot().capabilities, fragments + 1);
}

TEST_F(LinuxPlatform, CapabilitiesEndAtTheTerminatorSomeDisplaysSend) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->capabilities = std::string("(vcp(10 E0(01)))") + '\0';
    Physical pm(monitors().at(0));
    p::DWORD length = 0;
    ASSERT_TRUE(os::GetCapabilitiesStringLength(pm.h(), &length));
    EXPECT_EQ(length, 17u);
}

// A display that sends its string a byte at a time and never the empty
// fragment would keep the call for minutes: the read gives up after its
// bound of fragments.
TEST_F(LinuxPlatform, CapabilitiesReadsEndWithinTheirBoundOfFragments) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->capabilities = "(prot(monitor)type(lcd)vcp(02 04 10 12 14(05 08 0B) 16 18 1A E0(00 01)))";
    d.monitor->fragment_size = 1;
    ASSERT_GT(d.monitor->capabilities.size(), static_cast<std::size_t>(os::kCapabilitiesMaxFragments));
    Physical pm(monitors().at(0));
    p::DWORD length = 0;
    EXPECT_FALSE(os::GetCapabilitiesStringLength(pm.h(), &length));
    // Every fragment with text it allows, and the one more that could have
    // been the empty one.
    EXPECT_EQ(d.monitor->snapshot().capabilities, static_cast<unsigned>(os::kCapabilitiesMaxFragments) + 1);
}

// A process stopped mid-exchange (Ctrl+Z) keeps the bus's lock: the next
// caller gives up after the lock's patience instead of waiting for ever,
// sends nothing, and says why; once the bus is free again it works.
TEST_F(LinuxPlatform, ABusHeldByAStoppedProcessFailsCleanlyAsBusy) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->vcp[0x10] = {25, 100};
    Physical pm(monitors().at(0));
    bed.hold_bus_lock(d.bus);
    p::DWORD minimum, current = 0, maximum;
    EXPECT_FALSE(os::GetMonitorBrightness(pm.h(), &minimum, &current, &maximum));
    EXPECT_THAT(os::busy_failure(), testing::Optional(testing::HasSubstr("the bus is busy")));
    EXPECT_FALSE(os::SetMonitorBrightness(pm.h(), 30));
    EXPECT_EQ(d.monitor->snapshot().requests, 0u);
    bed.release_bus_lock(d.bus);
    ASSERT_TRUE(os::GetMonitorBrightness(pm.h(), &minimum, &current, &maximum));
    EXPECT_EQ(current, 25u);
    EXPECT_EQ(os::busy_failure(), std::nullopt);
}

TEST_F(LinuxPlatform, FindsEachKindOfDdcBus) {
    bed.add_card();
    bed.add_bus(0, "a bus with nothing on it");
    emu::Testbed::ConnectorOptions child, by_edid, none;
    child.attach = emu::Attach::child;
    by_edid.attach = emu::Attach::edid_only;
    none.attach = emu::Attach::none;
    auto linked = bed.add_connector(0, "HDMI-A-1");
    auto aux = bed.add_connector(0, "DP-1", child);
    auto matched = bed.add_connector(0, "DP-2", by_edid);
    bed.add_connector(0, "eDP-1", none);
    for (auto *d : {&linked, &aux, &matched}) d->monitor->vcp[0x10] = {static_cast<uint16_t>(d->bus), 100};

    auto ms = monitors();
    ASSERT_EQ(ms.size(), 4u);
    EXPECT_THAT(device_names(), ElementsAre("card0-DP-1", "card0-DP-2", "card0-HDMI-A-1", "card0-eDP-1"));
    std::vector<unsigned> seen;
    for (auto m : ms) {
        Physical pm(m);
        ASSERT_TRUE(pm.ok) << device_name(m);  // one physical monitor, DDC or not
        p::DWORD minimum, current = 0, maximum;
        bool read = os::GetMonitorBrightness(pm.h(), &minimum, &current, &maximum);
        seen.push_back(read ? current : 0);
    }
    EXPECT_THAT(seen, ElementsAre(aux.bus, matched.bus, linked.bus, 0u));
    EXPECT_GE(matched.monitor->snapshot().edid_reads, 1u);
    // A bus that sysfs links to another connector is not probed for it.
    EXPECT_EQ(linked.monitor->snapshot().edid_reads, 0u);
    EXPECT_EQ(aux.monitor->snapshot().edid_reads, 0u);
}

// Two monitors of one model (the same EDID, serial 0) on a driver that links
// no bus to its connectors: both buses answer with that EDID, and which is
// whose cannot be told. Neither connector gets a bus, rather than both the
// first one; a third monitor's bus is still found by its own EDID.
TEST_F(LinuxPlatform, IdenticalMonitorsWithoutLinksAreNotGuessedBetween) {
    bed.add_card("nvidia");
    emu::Testbed::ConnectorOptions same, other;
    same.attach = other.attach = emu::Attach::edid_only;
    same.edid = emu::make_edid("QVB", 0x1234, 0, "SAME MODEL");
    auto a = bed.add_connector(0, "DP-1", same);
    auto b = bed.add_connector(0, "DP-2", same);
    auto c = bed.add_connector(0, "DP-3", other);
    a.monitor->vcp[0x10] = {11, 100};
    b.monitor->vcp[0x10] = {22, 100};
    c.monitor->vcp[0x10] = {33, 100};
    std::vector<unsigned> seen;
    for (auto m : monitors()) {
        Physical pm(m);
        ASSERT_TRUE(pm.ok);
        p::DWORD minimum, current = 0, maximum;
        seen.push_back(os::GetMonitorBrightness(pm.h(), &minimum, &current, &maximum) ? current : 0);
        os::SetMonitorBrightness(pm.h(), 50);
    }
    EXPECT_THAT(seen, ElementsAre(0u, 0u, 33u));
    EXPECT_EQ(a.monitor->snapshot().requests, 0u);
    EXPECT_EQ(b.monitor->snapshot().requests, 0u);
    EXPECT_EQ(c.monitor->snapshot().sets, 1u);
}

TEST_F(LinuxPlatform, FallsBackToPlainReadAndWriteWhenTheDriverRefusesRdwr) {
    bed.add_card("nvidia");
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->vcp[0x10] = {70, 100};
    d.monitor->refuse_rdwr = true;
    d.monitor->queue(emu::Fault::short_read);  // read() tells how many bytes came
    Physical pm(monitors().at(0));
    p::DWORD minimum, current = 0, maximum;
    ASSERT_TRUE(os::GetMonitorBrightness(pm.h(), &minimum, &current, &maximum));
    EXPECT_EQ(current, 70u);
    ASSERT_TRUE(os::SetMonitorBrightness(pm.h(), 71));
    auto stats = d.monitor->snapshot();
    EXPECT_EQ(stats.rdwr_refused, 1u);  // asked once, then never again
    EXPECT_EQ(stats.rdwr_calls, 0u);
    EXPECT_EQ(stats.plain_transfers, 5u);  // two tries of write and read, and the set
    EXPECT_EQ(d.monitor->vcp[0x10].current, 71u);
}

TEST_F(LinuxPlatform, KeepsTheWaitAfterASetAcrossHandlesAndProcesses) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    d.monitor->vcp[0x10] = {1, 100};
    {
        os::Channel writer(d.bus);
        ASSERT_TRUE(writer.open());
        ASSERT_TRUE(writer.set_vcp(0x10, 9));
    }
    // A channel of its own knows of the set only through the hold file, as
    // the next process would.
    os::Channel reader(d.bus);
    ASSERT_TRUE(reader.open());
    os::Channel::Value v;
    ASSERT_EQ(reader.get_vcp(0x10, &v), os::Channel::Outcome::ok);
    EXPECT_EQ(v.current, 9u);
    EXPECT_GE(emu::Clock::now() - d.monitor->last_set(), std::chrono::milliseconds(50));
}

TEST_F(LinuxPlatform, FeatureCallsFailCleanlyWithoutAUsableHandle) {
    bed.add_card();
    emu::Testbed::ConnectorOptions none;
    none.attach = emu::Attach::none;
    bed.add_connector(0, "eDP-1", none);
    Physical pm(monitors().at(0));
    ASSERT_TRUE(pm.ok);
    EXPECT_EQ(pm.description(), "EMU eDP-1");
    p::DWORD a, b, c, length = 0;
    char buffer[8];
    int not_a_handle = 0;
    for (p::HANDLE h : {pm.h(), static_cast<p::HANDLE>(&not_a_handle), static_cast<p::HANDLE>(nullptr)}) {
        EXPECT_FALSE(os::SetVCPFeature(h, 0x10, 1));
        EXPECT_FALSE(os::GetVCPFeatureAndVCPFeatureReply(h, 0x10, nullptr, &a, &b));
        EXPECT_FALSE(os::GetMonitorBrightness(h, &a, &b, &c));
        EXPECT_FALSE(os::GetCapabilitiesStringLength(h, &length));
        EXPECT_FALSE(os::CapabilitiesRequestAndCapabilitiesReply(h, buffer, sizeof buffer));
    }
    p::PHYSICAL_MONITOR stray{};
    stray.hPhysicalMonitor = &not_a_handle;
    EXPECT_FALSE(os::DestroyPhysicalMonitors(1, &stray));
    p::DWORD count = 5;
    EXPECT_FALSE(os::GetNumberOfPhysicalMonitorsFromHMONITOR(nullptr, &count));
    EXPECT_FALSE(os::GetNumberOfPhysicalMonitorsFromHMONITOR(reinterpret_cast<p::HMONITOR>(99), &count));
    EXPECT_EQ(count, 5u);
}

TEST_F(LinuxPlatform, ClosesEveryBusItOpened) {
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    std::string node = bed.root() + "/dev/i2c-" + std::to_string(d.bus);
    {
        Physical first(monitors().at(0)), second(monitors().at(0));
        EXPECT_EQ(emu::open_descriptors_on(node), 2);
    }
    EXPECT_EQ(emu::open_descriptors_on(node), 0);
    // The emulator counts a client when it takes up its connection, which
    // nothing here waits for: no transfer is made.
    EXPECT_TRUE(d.monitor->wait_for([](const emu::Stats &s) { return s.opens >= 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(d.monitor->snapshot().opens, 2u);
}

// An attribute is read until a read comes back short: one of exactly a page
// must not be cut there, nor one longer than a page after its first.
TEST_F(LinuxPlatform, ReadsAnEdidOfAnyLengthWhole) {
    unsigned card = bed.add_card();
    std::vector<std::vector<uint8_t>> edids;
    for (std::size_t size : {128u, 4096u, 4096u + 128u, 3 * 4096u}) {
        emu::Testbed::ConnectorOptions o;
        o.edid = emu::make_edid("QVB", 1, static_cast<uint32_t>(size), "QVB long");
        for (std::size_t i = o.edid.size(); i < size; ++i) o.edid.push_back(static_cast<uint8_t>(i * 7));
        edids.push_back(o.edid);
        bed.add_connector(card, "DP-" + std::to_string(edids.size()), o);
    }
    auto cards = os::sysfs::cards();
    ASSERT_EQ(cards.size(), 1u);
    ASSERT_EQ(cards[0].connectors.size(), edids.size());
    for (std::size_t i = 0; i < edids.size(); ++i)
        EXPECT_EQ(cards[0].connectors[i].edid, edids[i]) << "DP-" << i + 1 << ", " << edids[i].size() << " bytes";
}

TEST_F(LinuxPlatform, DisplayDevicesAreTheCardsAndTheirConnectedConnectors) {
    bed.add_card();
    bed.add_card();
    emu::Testbed::ConnectorOptions off, idle, maker;
    off.connected = false;
    idle.enabled = false;
    maker.edid = emu::make_edid("OVX", 0x00A1, 7, "OVX P1");
    bed.add_connector(0, "DP-1", maker);
    bed.add_connector(0, "DP-2", off);
    bed.add_connector(1, "HDMI-A-1", idle);

    auto text = [](const p::WCHAR *s) { return vcpb::utf::to_utf8(std::u16string(s)); };
    auto query = [](const p::WCHAR *device, p::DWORD index, p::DISPLAY_DEVICEW &r) {
        r = {};
        r.cb = p::kDisplayDeviceSize;
        return os::EnumDisplayDevicesW(device, index, &r, 0) != 0;
    };
    p::DISPLAY_DEVICEW adapter, display;
    ASSERT_TRUE(query(nullptr, 0, adapter));
    EXPECT_EQ(text(adapter.DeviceName), "card0");
    EXPECT_EQ(text(adapter.DeviceString), "emudrm");
    EXPECT_EQ(text(adapter.DeviceID), "PCI\\VEN_1AF4&DEV_1050&SUBSYS_11001AF4&REV_01");
    EXPECT_EQ(adapter.StateFlags, 0x5u);  // attached to the desktop, primary
    ASSERT_TRUE(query(adapter.DeviceName, 0, display));
    EXPECT_EQ(text(display.DeviceName), "card0-DP-1");
    EXPECT_EQ(text(display.DeviceString), "OVX P1");
    EXPECT_EQ(display.StateFlags, 0x3u);  // active, attached
    EXPECT_EQ(text(display.DeviceID), "MONITOR\\OVX00A1\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0000");
    EXPECT_FALSE(query(adapter.DeviceName, 1, display));  // DP-2 is not connected

    ASSERT_TRUE(query(nullptr, 1, adapter));
    EXPECT_EQ(adapter.StateFlags, 0x1u);
    ASSERT_TRUE(query(adapter.DeviceName, 0, display));
    EXPECT_EQ(text(display.DeviceName), "card1-HDMI-A-1");
    EXPECT_EQ(display.StateFlags, 0x2u);  // connected, but the card does not drive it
    EXPECT_EQ(text(display.DeviceID).substr(0, 11), "MONITOR\\QVB");
    EXPECT_EQ(text(display.DeviceID).substr(text(display.DeviceID).size() - 4), "0001");
    EXPECT_FALSE(query(nullptr, 2, adapter));
    EXPECT_FALSE(query(u"card7", 0, display));
    display.cb = 100;
    EXPECT_FALSE(os::EnumDisplayDevicesW(nullptr, 0, &display, 0));
}

// The DRM reader of the topology opens /dev/dri/card*: the machine's cards,
// unless the testbed has a /dev/dri of its own for the preload to redirect
// to. Its cards have no DRM nodes, so there is nothing to read.
TEST_F(LinuxPlatform, TheDrmTopologyReaderSeesOnlyTheTestbed) {
    bed.add_card();
    bed.add_connector(0, "DP-1");
    std::string why;
    EXPECT_FALSE(os::drm_outputs(&why));
    EXPECT_EQ(why, "/dev/dri has no card");
}
