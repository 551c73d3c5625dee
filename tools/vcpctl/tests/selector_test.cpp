// Which monitors a -d selector names, on a display list made here: two
// monitors of one model with different serials, two with identical EDIDs,
// one known by its serial number only, one with no EDID, and a display with
// two physical monitors that says nothing of who they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failure.h"
#include "commands/selector.h"

namespace vcpctl {
namespace {

MonitorIdentity identity(const std::string &pnp, const std::string &model, const std::string &serial,
                         std::optional<uint32_t> number = std::nullopt) {
    MonitorIdentity id;
    id.pnp_id = pnp;
    id.product_name = model;
    id.serial = serial;
    id.serial_number = number;
    return id;
}

host::DisplayInfo display(const std::string &device, std::optional<unsigned> bus,
                          std::vector<std::optional<MonitorIdentity>> monitors) {
    host::DisplayInfo d;
    d.device = device;
    d.bus = bus;
    d.physical_monitors.emplace();
    for (auto &m : monitors) d.physical_monitors->push_back({m ? m->product_name : "Generic PnP Monitor", m});
    return d;
}

const std::vector<host::DisplayInfo> &machine() {
    static const std::vector<host::DisplayInfo> list = {
        display("card0-DP-1", 3, {identity("ACI", "VG278H", "A1")}),
        display("card0-DP-2", 4, {identity("ACI", "VG278H", "B2")}),
        display("card1-HDMI-A-1", 5, {identity("DEL", "U2720Q", "", 12345)}),
        display("card1-DP-3", 6, {identity("QVB", "SAME", "")}),
        display("card1-DP-4", 7, {identity("QVB", "SAME", "")}),
        display("card0-eDP-1", std::nullopt, {std::nullopt}),
        display("\\\\.\\DISPLAY2", std::nullopt, {std::nullopt, std::nullopt}),
    };
    return list;
}

using Picks = std::vector<std::pair<std::size_t, std::optional<int>>>;

Picks picks(const std::vector<Chosen> &chosen) {
    Picks out;
    for (auto &c : chosen) out.emplace_back(c.display, c.physical);
    return out;
}

struct Case {
    const char *selector;
    std::optional<int> physical;
    Picks expected;  // empty: refused with `status`
    Exit status = Exit::ok;
};

TEST(Selector, NamesTheMonitorsItShould) {
    const Case cases[] = {
        {"", std::nullopt, {{0, std::nullopt}}},
        {"card0-DP-2", std::nullopt, {{1, std::nullopt}}},
        {"CARD0-dp-2", std::nullopt, {{1, std::nullopt}}},
        {"display2", 1, {{6, 1}}},
        {"\\\\.\\DISPLAY2", std::nullopt, {{6, std::nullopt}}},
        {"aci:vg278h:b2", std::nullopt, {{1, 0}}},
        {":VG278H:", std::nullopt, {{0, 0}, {1, 0}}},
        {"::12345", std::nullopt, {{2, 0}}},  // the serial number where there is no serial string
        {"DEL::", std::nullopt, {{2, 0}}},
        {"DEL", std::nullopt, {{2, 0}}},   // a maker alone, as displays shows it
        {"aci", std::nullopt, {{0, 0}, {1, 0}}},
        {"XYZ", std::nullopt, {}, Exit::not_found},
        {"DEL", 0, {}, Exit::usage},
        {"DELL", std::nullopt, {}, Exit::not_found},  // four letters: a device name only
        {":same:", std::nullopt, {{3, 0}, {4, 0}}},
        {"::", std::nullopt, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},  // every monitor known by its EDID
        {"bus:5", std::nullopt, {{2, std::nullopt}}},
        {"BUS:05", std::nullopt, {{2, std::nullopt}}},
        {"all", std::nullopt,
         {{0, std::nullopt}, {1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}, {4, std::nullopt},
          {5, std::nullopt}, {6, 0}, {6, 1}}},
        {"ALL", std::nullopt, {}, Exit::ok},  // checked below: the same as all
        {"XYZ::", std::nullopt, {}, Exit::not_found},
        {"ACI:VG278H:C3", std::nullopt, {}, Exit::not_found},
        {"bus:99", std::nullopt, {}, Exit::not_found},
        {"card9-DP-1", std::nullopt, {}, Exit::not_found},
        {"DISPLAY2", 2, {}, Exit::not_found},
        {"bus:", std::nullopt, {}, Exit::usage},
        {"bus:x1", std::nullopt, {}, Exit::usage},
        {":VG278H:", 0, {}, Exit::usage},  // -p goes with a device name only
        {"all", 1, {}, Exit::usage},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string("-d '") + c.selector + "'");
        if (c.expected.empty() && c.status == Exit::ok) {
            EXPECT_EQ(picks(select_monitors(machine(), parse_selector(c.selector), c.physical)),
                      picks(select_monitors(machine(), parse_selector("all"), std::nullopt)));
            continue;
        }
        try {
            auto chosen = select_monitors(machine(), parse_selector(c.selector), c.physical);
            EXPECT_EQ(c.status, Exit::ok);
            EXPECT_EQ(picks(chosen), c.expected);
        } catch (const Error &e) {
            EXPECT_EQ(e.status(), c.status) << e.message();
        }
    }
}

TEST(Selector, OneWantedAndSeveralNamedListsEachWithItsOwnSelector) {
    try {
        select_one(machine(), parse_selector(":vg278h:"), std::nullopt);
        FAIL() << "two monitors were taken for one";
    } catch (const Error &e) {
        EXPECT_EQ(e.status(), Exit::not_found);
        EXPECT_EQ(e.message(),
                  "':vg278h:' names 2 monitors, and this command works on one; name one of them:\n"
                  "  card0-DP-1: VG278H, serial A1 (-d ::A1)\n"
                  "  card0-DP-2: VG278H, serial B2 (-d ::B2)");
    }
    // A maker alone of two monitors is told the same way.
    try {
        select_one(machine(), parse_selector("ACI"), std::nullopt);
        FAIL();
    } catch (const Error &e) {
        EXPECT_EQ(e.message(),
                  "'ACI' names 2 monitors, and this command works on one; name one of them:\n"
                  "  card0-DP-1: VG278H, serial A1 (-d ::A1)\n"
                  "  card0-DP-2: VG278H, serial B2 (-d ::B2)");
    }
    // A device of three letters is the device, not a maker.
    auto named = machine();
    named[5].device = "DEL";
    EXPECT_EQ(picks(select_monitors(named, parse_selector("del"), std::nullopt)), (Picks{{5, std::nullopt}}));
    // Identical EDIDs: only the device name tells them apart.
    try {
        select_one(machine(), parse_selector("QVB::"), std::nullopt);
        FAIL();
    } catch (const Error &e) {
        EXPECT_NE(e.message().find("  card1-DP-3: SAME (-d card1-DP-3)\n  card1-DP-4: SAME (-d card1-DP-4)"),
                  std::string::npos)
            << e.message();
    }
}

TEST(Selector, TheShortestSelectorThatNamesAMonitorAlone) {
    struct Expected {
        std::size_t display, physical;
        const char *text;
    };
    const Expected table[] = {
        {0, 0, "::A1"},           // the model is shared; the serial is shorter than maker and model
        {2, 0, "DEL::"},          // shorter than ::12345 and :U2720Q:
        {3, 0, "card1-DP-3"},     // identical EDIDs
        {5, 0, "card0-eDP-1"},    // no EDID
        {6, 1, "DISPLAY2 -p 1"},  // no identity, and the display has two monitors
    };
    for (auto &e : table) EXPECT_EQ(unique_selector(machine(), e.display, e.physical).text(), e.text);

    // Each one, given back as -d (and -p), names its monitor and no other.
    for (std::size_t d = 0; d < machine().size(); ++d) {
        for (std::size_t k = 0; k < machine()[d].physical_monitors->size(); ++k) {
            auto u = unique_selector(machine(), d, k);
            SCOPED_TRACE(u.text());
            auto chosen = select_monitors(machine(), parse_selector(u.display), u.physical);
            ASSERT_EQ(chosen.size(), 1u);
            EXPECT_EQ(chosen[0].display, d);
            EXPECT_EQ(static_cast<std::size_t>(chosen[0].physical.value_or(0)), k);
        }
    }
}

TEST(Selector, APartWithAColonOrADeviceNamedLikeAnIdentityIsNotUsed) {
    auto list = machine();
    list[0].physical_monitors->front().identity->product_name = "A:B";
    list[1].device = "::B2";  // a world may name a display so
    // The model cannot be written, and ::B2 is a device name now.
    EXPECT_EQ(unique_selector(list, 0, 0).text(), "::A1");
    EXPECT_EQ(unique_selector(list, 1, 0).text(), "ACI::B2");
    EXPECT_EQ(picks(select_monitors(list, parse_selector("::B2"), std::nullopt)), (Picks{{1, std::nullopt}}));
}

}  // namespace
}  // namespace vcpctl
