// The field's peer's interface (vcpctl serve --ddcutil-compatible) through
// the calls its documentation shows, made with gdbus as its clients'
// scripts make them, and its signals heard by a client of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process.h"
#include "service_fixture.h"

namespace {

namespace emu = vcpb::emulator;
using namespace service_test;
using testing::HasSubstr;
using testing::StartsWith;

// Starts the service with its compatible interface over two emulated monitors and compares the
// text gdbus prints with what that interface's clients expect. Calls go out through call(), a
// fresh gdbus process each time, while signals are gathered by the fixture's client, which listens
// from before the service starts. The tests then check the emulated monitors as well, so that an
// answer is matched with what really reached the hardware side. Monitors are named either by
// display number or by the base64 text of their EDID.
constexpr const char *kPeerName = "com.ddcutil.DdcutilService";
constexpr const char *kPeerPath = "/com/ddcutil/DdcutilObject";
constexpr const char *kPeerInterface = "com.ddcutil.DdcutilInterface";

// Standard base64 with padding: three bytes are packed into 24 bits and read out as four groups of
// six. A last group that is short is filled with zero bits and '='. The single byte 0x4D gives n =
// 0x4D0000, the indices 19 and 16, and so "TQ==".
std::string base64(const std::vector<uint8_t> &bytes) {
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = uint32_t{bytes[i]} << 16 | (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                     (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += t[n >> 18 & 63];
        out += t[n >> 12 & 63];
        out += i + 1 < bytes.size() ? t[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? t[n & 63] : '=';
    }
    return out;
}

class ServiceCompatible : public ServiceTest {
   protected:
    // The two EDIDs differ in maker, product, serial and name, so that an answer shows which
    // monitor it came from. left_edid is kept because the tests name the left monitor by it, both
    // in calls and in expected signals. The client listens before start(), since
    // ServiceInitialized is sent during the start and would be missed afterwards.
    void SetUp() override {
        ServiceTest::SetUp();
        bed.add_card();
        emu::Testbed::ConnectorOptions a, b;
        a.edid = left_edid = emu::make_edid("QVA", 1, 1, "LEFT");
        b.edid = emu::make_edid("QVB", 2, 2, "RIGHT");
        left = add_monitor("DP-1", 0, a);
        right = add_monitor("DP-2", 0, b);
        // The right one lists a write-only code too: restore factory defaults.
        right.monitor->capabilities.replace(right.monitor->capabilities.find("vcp(") + 4, 0, "04 ");
        right.monitor->vcp[0x04] = {0, 1};
        client->listen("");  // the peer's signals, from whichever unique name
        start({"--ddcutil-compatible"});
        own_platform.unset.push_back("VCPB_PLATFORM");
    }
    // gdbus call on the peer's object; its output, or its error.
    std::string call(const std::string &method, const std::vector<std::string> &args) {
        // A method without a dot belongs to the peer's interface: Detect becomes
        // com.ddcutil.DdcutilInterface.Detect. One with a dot, such as
        // org.freedesktop.DBus.Properties.Get, is passed as it stands. A failed call comes back as
        // text starting with "error" and the exit status, so that a test can look for a D-Bus
        // error name in it.
        std::vector<std::string> argv{"/usr/bin/gdbus", "call", "--session", "--dest", kPeerName, "--object-path", kPeerPath,
                                      "--method", method.find('.') == std::string::npos ? std::string(kPeerInterface) + "." + method : method};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = emu::run(argv, own_platform);
        return r.status == 0 ? r.out : "error " + std::to_string(r.status) + ": " + r.err + r.out;
    }
    // Waits until one signal of that name has exactly this text. Signals already gathered count
    // too, so it does not matter whether the signal came before or after this call.
    bool heard(const std::string &member, const std::string &text) {
        return client->wait_until([&] {
            for (auto &h : client->heard_member(member))
                if (h.text == text) return true;
            return false;
        });
    }
    emu::Display left, right;
    std::vector<uint8_t> left_edid;
    // Run options for gdbus, with VCPB_PLATFORM taken out of its environment.
    emu::RunOptions own_platform;
};

TEST_F(ServiceCompatible, ItsMethodsAnswerInItsForm) {
    std::string left_text = base64(left_edid);
    std::string too_many = "[";  // more codes than one call takes
    // Only the first element carries the type: "[byte 0x10, 0x10, ...". GVariant gives the rest of
    // the array the same type, and gdbus prints its arrays in that way too, which is why the
    // answers below show "byte" on the first code only.
    for (int i = 0; i < 300; ++i) too_many += std::string(i ? ", " : "byte ") + "0x10";
    too_many += "]";
    struct Case {
        std::string method;
        std::vector<std::string> args;
        std::string answer;  // the start of gdbus's output, or a part of it
        // False lets the answer stand anywhere in the output, for an error name after gdbus's own
        // wording or one entry of a long map.
        bool whole_start = true;
    };
    // The cases run in order against one service, and the last three depend on it: an interval of
    // 5 is refused, 20 is accepted, and the read then gives 20. "--" ends gdbus's options, so that
    // the display number -1 is not taken for one; with -1 the EDID text chooses the monitor. The
    // prefix case uses 24 characters, which are 18 whole bytes and need no padding; they already
    // cover the maker and product fields where the two monitors differ.
    for (const Case &c : std::vector<Case>{
             {"Detect", {"0"}, "(2, [(1, 0, 0, 'QVA', 'LEFT', '1', uint16 1, '" + left_text + "', uint32 1), (2, "},
             {"ListDetected", {"0"}, "(2, [(1, 0, 0, 'QVA', 'LEFT'"},
             {"GetVcp", {"1", "", "0x10", "0"}, "(uint16 50, uint16 100, 'current value = 50, max value = 100', 0, '')"},
             {"GetVcp", {"--", "-1", left_text, "0x12", "0"}, "(uint16 70, uint16 100, "},
             {"GetVcp", {"--", "-1", left_text.substr(0, 24), "0x12", "1"}, "(uint16 70, uint16 100, "},  // EDID_PREFIX
             {"GetVcp", {"1", "", "0x60", "0"}, "(uint16 15, uint16 0, 'DisplayPort 1 (sl=0x0f)', 0, '')"},
             {"GetVcp", {"--", "-1", "not base64!", "0x10", "0"}, "(uint16 0, uint16 0, '', -3020, 'DDCRC_INVALID_DISPLAY"},
             {"GetVcp", {"7", "", "0x10", "0"}, "(uint16 0, uint16 0, '', -3020, 'DDCRC_INVALID_DISPLAY"},
             {"GetVcp", {"1", "", "0x16", "0"}, "-3005, 'DDCRC_REPORTED_UNSUPPORTED", false},
             {"GetMultipleVcp", {"1", "", "[0x10, 0x12]", "0"},
              "([(byte 0x10, uint16 50, uint16 100, 'current value = 50, max value = 100'), (0x12, 70, 100, "},
             {"GetMultipleVcp", {"1", "", too_many, "0"}, "(@a(yqqs) [], -3013, 'DDCRC_ARG: an argument beyond its bounds')"},
             {"GetVcpMetadata", {"1", "", "0x10", "0"}, "('Luminance', 'continuous, read-write', false, false, true, false, true, 0, '')"},
             {"GetCapabilitiesString", {"2", "", "0"}, "('(prot(monitor)type(lcd)model(QVB27)"},
             {"GetCapabilitiesMetadata", {"1", "", "0"}, "('QVB27', byte 0x02, byte 0x02, {byte 0x01: 'Get VCP Feature', 0x02: 'Get VCP Feature Reply', "
              "0x03: 'Set VCP Feature', 0xf3: 'Capabilities Request'}, {byte 0x10: ('Luminance', "},
             {"GetDisplayState", {"1", "", "0"}, "(0, '')"},
             {"GetSleepMultiplier", {"1", "", "0"}, "(1.0, 0, '')"},
             {"Restart", {"", "0", "0"}, "(0, '')"},
             {"org.freedesktop.DBus.Properties.Get", {kPeerInterface, "ServiceInterfaceVersion"}, "(<'1.0.15'>,)"},
             {"org.freedesktop.DBus.Properties.Get", {kPeerInterface, "AttributesReturnedByDetect"},
              "(<['display_number', 'usb_bus', 'usb_device', 'manufacturer_id', 'model_name', 'serial_number', "
              "'product_code', 'edid_txt', 'binary_serial_number']>,)"},
             {"org.freedesktop.DBus.Properties.Get", {kPeerInterface, "StatusValues"}, "-3020: 'DDCRC_INVALID_DISPLAY'", false},
             {"org.freedesktop.DBus.Properties.Set", {kPeerInterface, "ServicePollInterval", "<uint32 5>"},
              "com.ddcutil.DdcutilService.Error.InvalidPollSeconds", false},
             {"org.freedesktop.DBus.Properties.Set", {kPeerInterface, "ServicePollInterval", "<uint32 20>"}, "()"},
             {"org.freedesktop.DBus.Properties.Get", {kPeerInterface, "ServicePollInterval"}, "(<uint32 20>,)"},
         }) {
        SCOPED_TRACE(c.method + " " + testing::PrintToString(c.args));
        std::string out = call(c.method, c.args);
        if (c.whole_start)
            EXPECT_THAT(out, StartsWith(c.answer));
        else
            EXPECT_THAT(out, HasSubstr(c.answer));
    }
    // The counter is the emulated monitor's own, so a write would show here even if the answers
    // above looked right.
    EXPECT_EQ(left.monitor->snapshot().sets, 0u) << "nothing of this wrote";
}

TEST_F(ServiceCompatible, AWriteOnlyCodeIsWrittenAndNotReadBack) {
    // The counts are compared with those before the call because the start may already have talked
    // to the monitor. Display 2 is the right one, whose code 0x04 was given a maximum of 1 in
    // SetUp, so the value 1 is within its range.
    auto before = right.monitor->snapshot();
    EXPECT_THAT(call("SetVcp", {"2", "", "0x04", "1", "0"}), StartsWith("(0, '')"));
    auto after = right.monitor->snapshot();
    EXPECT_EQ(after.sets, before.sets + 1);
    EXPECT_EQ(after.gets, before.gets) << "a write-only code has nothing to read back";
}

TEST_F(ServiceCompatible, ItsWritesAndOursAreToldInItsSignals) {
    std::string left_text = base64(left_edid);
    // Heard at start, once the name was taken.
    EXPECT_TRUE(heard("ServiceInitialized", "0"));
    // This write names the monitor by number with an empty EDID, and the signal repeats that: "1
    // '' 16 33", where 16 is the code 0x10. The caller's unique name follows, then an empty
    // context.
    EXPECT_THAT(call("SetVcp", {"1", "", "0x10", "33", "0"}), StartsWith("(0, '')"));
    EXPECT_EQ(current(*left.monitor, 0x10), 33);
    EXPECT_TRUE(client->wait_until([&] { return !client->heard_member("VcpValueChanged").empty(); }));
    // The first signal is the right one to take, as nothing else has been written yet.
    auto changed = client->heard_member("VcpValueChanged").front();
    EXPECT_THAT(changed.text, StartsWith("1 '' 16 33 ':1."));  // as the caller named it, and who it was
    EXPECT_THAT(changed.text, testing::EndsWith(" '' 0"));
    // Here the monitor is named by its EDID, so the signal carries that text, then 18 for the code
    // 0x12 and the value 44. The text is matched in two pieces because the unique name between
    // them belongs to a gdbus process that is new for this call.
    EXPECT_THAT(call("SetVcpWithContext", {"--", "-1", left_text, "0x12", "44", "dimmer", "4"}), StartsWith("(0, '')"));
    EXPECT_TRUE(client->wait_until([&] {
        for (auto &h : client->heard_member("VcpValueChanged"))
            if (h.text.find("'" + left_text + "' 18 44 ") != std::string::npos &&
                h.text.find("'dimmer' 0") != std::string::npos)
                return true;
        return false;
    }));
    // A write through our own interface reaches its clients too.
    Answer ours = client->call(monitor_path(left_edid), kMonitorInterface, "SetVcp", "yqsu", 0x62, 12, "applet", 0u);
    // The write went to our own interface by object path, so the signal gives both the number and
    // the EDID. Code 0x62 is printed as 98. This caller is the test's client, whose unique name is
    // known, so the whole text can be compared.
    ASSERT_TRUE(ours) << ours.message;
    EXPECT_TRUE(heard("VcpValueChanged", "1 '" + left_text + "' 98 12 '" + client->unique() + "' 'applet' 0"));

    // Connectivity signals once asked for: a monitor unplugged.
    EXPECT_EQ(call("org.freedesktop.DBus.Properties.Set", {kPeerInterface, "ServiceEmitConnectivitySignals", "<true>"}),
              "()\n");
    // The signal identifies the monitor that went by its EDID. Display numbers then close up: the
    // right monitor, number 2 until now, is listed as number 1.
    bed.unplug_removing_bus(left);
    EXPECT_TRUE(heard("ConnectedDisplaysChanged", "'" + left_text + "' 3 0"));
    EXPECT_THAT(call("Detect", {"0"}), StartsWith("(1, [(1, 0, 0, 'QVB', 'RIGHT'"));
}

}  // namespace
