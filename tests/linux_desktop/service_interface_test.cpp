// The service's own interface (org.vcpbridge.Displays1) through a client of
// the test's own: the objects and their identity, the selectors, the reads,
// what every method refuses, and the introspection the service gives
// against the XML installed with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "service_fixture.h"

namespace {

namespace emu = vcpb::emulator;
using namespace service_test;
using testing::HasSubstr;

// Two monitors of one model with one EDID on two cards (the second gets
// _2), and one of another maker.
class ServiceInterface : public ServiceTest {
   protected:
    // The twins share a connector name as well as an EDID, so only the card tells them apart.
    // start comes last because it waits for the monitors that are there by then; each test begins
    // with their values already read.
    void SetUp() override {
        ServiceTest::SetUp();
        bed.add_card();
        bed.add_card();
        emu::Testbed::ConnectorOptions twin;
        twin.edid = emu::make_edid("QVT", 0x1234, 0, "TWIN");
        first = add_monitor("DP-1", 0, twin);
        second = add_monitor("DP-1", 1, twin);
        emu::Testbed::ConnectorOptions other;
        other.edid = emu::make_edid("QVO", 0x4321, 777, "OTHER");
        third = add_monitor("HDMI-A-1", 1, other);
        start();
    }
    emu::Display first, second, third;
};

// Expected values are in the form Client::describe gives: strings in quotes, numbers in decimal,
// arrays in square brackets.
TEST_F(ServiceInterface, EachMonitorIsAnObjectNamedByItsEdidWithItsIdentity) {
    auto twin = emu::make_edid("QVT", 0x1234, 0, "TWIN");
    auto other = emu::make_edid("QVO", 0x4321, 777, "OTHER");
    std::vector<std::string> paths = client->monitors();
    // Compared as a list, so the order counts too: card0 before card1, and on card1 DP-1 before
    // HDMI-A-1.
    EXPECT_EQ(paths, (std::vector<std::string>{monitor_path(twin), monitor_path(twin, 2), monitor_path(other)}));

    struct Case {
        std::string path, property, value;
    };
    // Numbers set in hex come back in decimal: product 0x4321 is 17185, input 0x0F is 15, and the
    // codes 10 12 60 62 D6 E0 are 16 18 96 98 214 224. The hash is what follows the last "/m" of
    // the object's path.
    for (const Case &c : std::vector<Case>{
             {monitor_path(twin), "DeviceName", "'card0-DP-1'"},
             {monitor_path(twin), "Connector", "'DP-1'"},
             {monitor_path(twin, 2), "DeviceName", "'card1-DP-1'"},
             {monitor_path(twin), "Selector", "'card0-DP-1'"},  // its twin shares every identity part
             {monitor_path(other), "Selector", "'::777'"},  // its serial alone tells it apart
             {monitor_path(other), "Maker", "'QVO'"},
             {monitor_path(other), "Model", "'OTHER'"},
             {monitor_path(other), "Serial", "'777'"},
             {monitor_path(other), "ProductCode", "17185"},
             {monitor_path(other), "EdidHash", "'" + monitor_path(other).substr(monitor_path(other).rfind("/m") + 2) + "'"},
             {monitor_path(other), "Online", "true"},
             {monitor_path(other), "Features", "[16 18 96 98 214 224]"},
             {monitor_path(other), "Brightness", "50"},
             {monitor_path(other), "Contrast", "70"},
             {monitor_path(other), "InputSource", "15"},
             {monitor_path(other), "PowerMode", "1"},
             {monitor_path(other), "Maximums", "[(16 100) (18 100) (96 0) (98 100) (214 5) (224 3)]"},
         }) {
        SCOPED_TRACE(c.path + " " + c.property);
        // No row expects "(none)", so a property that cannot be read fails with that text.
        EXPECT_EQ(client->property(c.path, kMonitorInterface, c.property).value_or("(none)"), c.value);
    }
    // The whole EDID, byte for byte.
    auto edid = client->property(monitor_path(other), kMonitorInterface, "Edid");
    ASSERT_TRUE(edid);
    // These eight bytes are the fixed header every EDID begins with, in decimal.
    EXPECT_THAT(*edid, testing::StartsWith("[0 255 255 255 255 255 255 0"));
    EXPECT_EQ(client->property(kManager, kManagerInterface, "Version").value_or(""), "'1.0'");

    // The ObjectManager holds the same objects, each with its interface.
    Answer managed = client->call(kManager, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    ASSERT_TRUE(managed) << managed.error << managed.message;
    // Kept as a string because describe uses the reply up, while the text is searched once for
    // each path.
    std::string all = Client::describe(managed.reply);
    for (auto &p : paths) EXPECT_THAT(all, HasSubstr("'" + p + "'"));
    EXPECT_THAT(all, HasSubstr("'org.vcpbridge.Displays1.Monitor'"));
}

// A row with an empty error must find path; the others must fail with that error name and with
// says in the message.
TEST_F(ServiceInterface, FindMonitorTakesVcpctlsSelectors) {
    auto twin = emu::make_edid("QVT", 0x1234, 0, "TWIN");
    auto other = emu::make_edid("QVO", 0x4321, 777, "OTHER");
    struct Case {
        std::string selector;
        std::string path;   // found
        std::string error;  // or refused, with this in the message
        std::string says = "";
    };
    // An empty part of maker:model:serial matches anything, and case does not count: "qvo::" finds
    // the one QVO monitor, while "QVT::" fits both twins and is refused with both names.
    for (const Case &c : std::vector<Case>{
             {"card1-DP-1", monitor_path(twin, 2), ""},
             {"QVO:OTHER:777", monitor_path(other), ""},
             {"qvo::", monitor_path(other), ""},  // the maker alone
             {"bus:" + std::to_string(third.bus), monitor_path(other), ""},
             {"", monitor_path(twin), ""},  // the first display, as -d's default
             {"QVT::", "", "org.vcpbridge.Displays1.Error.Ambiguous", "card0-DP-1, card1-DP-1"},
             {"all", "", "org.vcpbridge.Displays1.Error.Ambiguous"},
             {"card9-DP-9", "", "org.vcpbridge.Displays1.Error.NoSuchMonitor"},
             {"bus:x", "", "org.vcpbridge.Displays1.Error.InvalidArgument"},
             {std::string(300, 'a'), "", "org.vcpbridge.Displays1.Error.InvalidArgument"},
         }) {
        SCOPED_TRACE(c.selector);
        Answer a = client->call(kManager, kManagerInterface, "FindMonitor", "s", c.selector.c_str());
        if (c.error.empty()) {
            EXPECT_TRUE(a) << a.error << ": " << a.message;
            EXPECT_EQ(a ? Client::describe(a.reply) : "", "'" + c.path + "'");
        } else {
            EXPECT_EQ(a.error, c.error) << a.message;
            // Rows that leave says empty check the error name alone, as every string contains the
            // empty one.
            EXPECT_THAT(a.message, HasSubstr(c.says));
        }
    }
    Answer at = client->call(kManager, kManagerInterface, "MonitorAt", "s", "focused");
    EXPECT_EQ(at.error, "org.vcpbridge.Displays1.Error.NotSupported");
}

// Flag 1 of GetVcp takes the last known value, flag 0 asks the monitor. The emulator's count of
// gets tells the two apart.
TEST_F(ServiceInterface, AReadAsksTheMonitorAndACachedReadDoesNot) {
    auto path = monitor_path(emu::make_edid("QVO", 0x4321, 777, "OTHER"));
    // Changed in the emulator directly, so the service still holds the 50 it read at start.
    third.monitor->with_lock([](emu::Monitor &m) { m.vcp[0x10].current = 64; });  // its own buttons
    client->listen();
    unsigned before = third.monitor->snapshot().gets;
    Answer cached = client->call(path, kMonitorInterface, "GetVcp", "yu", 0x10, 1u);
    ASSERT_TRUE(cached) << cached.message;
    // Only the value and maximum are compared: the third number is zero after a real read, but not
    // a fixed one for a cached value.
    EXPECT_THAT(Client::describe(cached.reply), testing::StartsWith("50 100 "));
    EXPECT_EQ(third.monitor->snapshot().gets, before) << "the last known value costs no exchange";

    Answer real = client->call(path, kMonitorInterface, "GetVcp", "yu", 0x10, 0u);
    ASSERT_TRUE(real) << real.message;
    EXPECT_EQ(Client::describe(real.reply), "64 100 0.000000");
    // Exactly one exchange: no retry and no extra read of the maximum.
    EXPECT_EQ(third.monitor->snapshot().gets, before + 1);
    // The new value is told, and is the last known one from now on.
    ASSERT_TRUE(client->wait_until([&] { return !client->heard_member("VcpChanged").empty(); }));
    // Code 0x10 as 16, the new value, what brought the change, and a context, empty because no one
    // set it.
    EXPECT_EQ(client->heard_member("VcpChanged").front().text, "16 64 'read' ''");
    EXPECT_EQ(client->u16_property(path, "Brightness"), 64);

    // 0x16 is not in the capabilities and was not read before, so there is no last known value to
    // give. Without the cached flag the same code gives NotSupported, as the next test shows.
    Answer unknown = client->call(path, kMonitorInterface, "GetVcp", "yu", 0x16, 1u);
    EXPECT_EQ(unknown.error, "org.vcpbridge.Displays1.Error.NotKnown");
}

// Each row is wrong in one way only, so the error it gets belongs to that check: value 20 is
// within 0x10's maximum of 100, for example, where only the flags or the context are at fault.
TEST_F(ServiceInterface, EveryMethodRefusesWhatItCannotTakeAndTheServiceGoesOn) {
    auto path = monitor_path(emu::make_edid("QVO", 0x4321, 777, "OTHER"));
    struct Case {
        const char *what, *member, *types;
        std::function<Answer()> call;
        const char *error;
    };
    // The table keeps a pointer into this string until the calls are made, so it must outlive the
    // loop.
    std::string long_context(300, 'c');
    const std::string E = "org.vcpbridge.Displays1.Error.";
    // Wraps a call to be made later, with its arguments copied. Calls made while the table is
    // built would come before the count of sets is taken and outside the trace that names the row.
    auto call = [&](const char *member, const char *types, auto... args) {
        return [=, this] { return client->call(path, kMonitorInterface, member, types, args...); };
    };
    // Errors with the E prefix are the service's own. The last two rows fail before any of its
    // checks, on the signature and the member name, and carry the standard D-Bus names. 0x16 is
    // NotListed when set but NotSupported when read: a set is held against the capabilities, a
    // read reaches the monitor.
    std::vector<std::pair<const char *, std::pair<std::function<Answer()>, std::string>>> cases = {
        {"unknown flags", {call("GetVcp", "yu", 0x10, 2u), E + "InvalidArgument"}},
        {"unknown set flags", {call("SetVcp", "yqsu", 0x10, 20, "", 1u), E + "InvalidArgument"}},
        {"a context too long", {call("SetVcp", "yqsu", 0x10, 20, long_context.c_str(), 0u), E + "InvalidArgument"}},
        {"a code it does not list", {call("SetVcp", "yqsu", 0x16, 20, "", 0u), E + "NotListed"}},
        {"a read of a code the monitor does not support", {call("GetVcp", "yu", 0x16, 0u), E + "NotSupported"}},
        {"an input it does not list", {call("SetVcp", "yqsu", 0x60, 0x99, "", 0u), E + "NotListed"}},
        {"above the maximum", {call("SetVcp", "yqsu", 0x10, 101, "", 0u), E + "OutOfRange"}},
        {"a step of a list feature", {call("StepVcp", "yisu", 0x60, 1, "", 0u), E + "InvalidArgument"}},
        {"a poll too often", {call("WatchVcp", "yu", 0x10, 5u), E + "InvalidArgument"}},
        {"the wrong signature", {call("SetVcp", "yq", 0x10, 20), "org.freedesktop.DBus.Error.InvalidArgs"}},
        {"no such member", {call("Reset", ""), "org.freedesktop.DBus.Error.UnknownMethod"}},
    };
    // Taken after the table is built and before the first call, so that the comparison below
    // covers every row.
    unsigned sets = third.monitor->snapshot().sets;
    for (auto &[what, c] : cases) {
        SCOPED_TRACE(what);
        Answer a = c.first();
        EXPECT_EQ(a.error, c.second) << a.message;
        // A client shows the message to people, so a bare error name is not enough.
        EXPECT_FALSE(a.message.empty());
    }
    EXPECT_EQ(third.monitor->snapshot().sets, sets) << "nothing refused reached the monitor";
    // The force flag writes what the checks refuse.
    Answer forced = client->call(path, kMonitorInterface, "SetVcp", "yqsu", 0x60, 0x99, "test", 2u);
    EXPECT_TRUE(forced) << forced.message;
    // The same 0x99 that was refused above is now the last write the monitor logged, so the flag
    // skips the list check and not just the error.
    EXPECT_EQ(third.monitor->snapshot().set_log.back(), (std::pair<uint8_t, uint16_t>{0x60, 0x99}));
    // And a monitor that went away is told as such, not as a crash.
    Answer gone = client->call(std::string(kManager) + "/monitors/m0000000000000000", kMonitorInterface, "GetVcp", "yu",
                               0x10, 0u);
    // The standard D-Bus error for a path with no object, which is also what the path of an
    // unplugged monitor gives.
    EXPECT_EQ(gone.error, "org.freedesktop.DBus.Error.UnknownObject");
}

// The members the XML holds for our interfaces, one entry each: interface,
// kind, name, then each argument's name, type and direction (a property's
// type), whatever order the attributes come in and whatever annotations
// the bus library adds.
std::set<std::string> members(const std::string &xml) {
    // A set, so neither the order of members nor an interface that appears in more than one
    // object's XML makes a difference.
    std::set<std::string> out;
    // The groups are the slash of a closing tag, the kind, the attributes, and the slash of a tag
    // that closes itself. The attributes match as little as they can, so that last slash is left
    // for its own group. Other tags, such as node and annotation, do not match and are passed
    // over.
    std::regex tag_re(R"re(<(/?)(interface|method|signal|property|arg)\b([^>]*?)(/?)>)re");
    std::regex attribute_re(R"re((\w+)="([^"]*)")re");
    // Looked up by name, so the order within a tag is lost on purpose; a missing attribute reads
    // as an empty string.
    auto attributes = [&](const std::string &text) {
        std::map<std::string, std::string> found;
        for (std::sregex_iterator a(text.begin(), text.end(), attribute_re), end; a != end; ++a)
            found[(*a)[1]] = (*a)[2];
        return found;
    };
    // The interface and the member being read; entry grows with each argument until finish stores
    // it.
    std::string interface, entry;
    // Stores the open entry if its interface is one of ours, which leaves out the org.freedesktop
    // ones the bus library adds. With no entry open it does nothing, so extra calls do no harm.
    auto finish = [&] {
        if (!entry.empty() && interface.rfind("org.vcpbridge.", 0) == 0) out.insert(entry);
        entry.clear();
    };
    for (std::sregex_iterator t(xml.begin(), xml.end(), tag_re), end; t != end; ++t) {
        bool closing = (*t)[1] == "/", empty = (*t)[4] == "/";
        std::string kind = (*t)[2];
        auto attrs = attributes((*t)[3]);
        if (kind == "interface") {
            // Before the interface changes, as finish judges the entry by the current one.
            finish();
            interface = closing ? "" : attrs["name"];
        } else if (kind == "arg") {
            // An argument named x of type y and direction in adds " x:y:in". Without a direction,
            // as signals may have it, it adds " x:y:", so both XMLs must leave it out alike.
            entry += " " + attrs["name"] + ":" + attrs["type"] + ":" + attrs["direction"];
        } else if (closing) {
            // The end of a method, signal or property that had something inside: its arguments are
            // complete now.
            finish();
        } else {
            finish();
            entry = interface + " " + kind + " " + attrs["name"] + (kind == "property" ? " " + attrs["type"] : "");
            // A member that closes itself has no closing tag to store it later.
            if (empty) finish();
        }
    }
    finish();
    return out;
}

// Compares what the running service says of itself with the installed file, both ways: a member
// missing from either side, or with another argument name, type or direction, fails.
TEST_F(ServiceInterface, ItsIntrospectionIsTheInstalledXml) {
    std::ifstream file(VCPB_INTERFACE_XML);
    std::stringstream installed;
    installed << file.rdbuf();
    std::string live;
    // The manager and a monitor carry different interfaces, so the XML of both is joined before it
    // is compared with the one file.
    for (const std::string &path : {std::string(kManager), client->monitors().front()}) {
        Answer a = client->call(path, "org.freedesktop.DBus.Introspectable", "Introspect");
        ASSERT_TRUE(a) << a.message;
        const char *xml = nullptr;
        // xml points into the reply and is copied into live before the reply is released at the
        // end of the round.
        sd_bus_message_read(a.reply, "s", &xml);
        live += xml;
    }
    auto expected = members(installed.str());
    auto got = members(live);
    // A file that could not be opened gives an empty set; this tells that apart from a real
    // difference.
    EXPECT_GT(expected.size(), 30u);
    EXPECT_EQ(got, expected);
}

}  // namespace
