// Maker monitor detection: is an active display with "OVX" in its device ID
// attached to any adapter?
#include <functional>

#include "fixture.h"

namespace vcpb::testing {
namespace {

namespace p = vcpb::platform;

constexpr p::DWORD kActive = p::DISPLAY_DEVICE_ACTIVE | sim::kDisplayAttached;  // 0x3, as a lit monitor reports
constexpr char16_t kMakerId[] = u"MONITOR\\OVX2401\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001";
constexpr char16_t kOtherId[] = u"MONITOR\\ABC0001\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0002";

bool maker_attached() { return ovri_query_projector_model_name(); }

std::string adapter_call(unsigned index) { return "EnumDisplayDevicesW(null, " + std::to_string(index) + ", cb=840, 0)"; }
// A display's request names its adapter, and those names count from 1 while the indexes count from
// 0: the displays of adapter_call(0) appear as display_call(1, 0), display_call(1, 1) and so on.
std::string display_call(unsigned adapter_number, unsigned index) {
    return "EnumDisplayDevicesW(\\\\.\\DISPLAY" + std::to_string(adapter_number) + ", " + std::to_string(index) +
           ", cb=840, 0)";
}

// ---- One display on one adapter: the ID window, case, state flags --------

struct DisplayCase {
    const char *name;
    std::u16string device_id;
    p::DWORD state_flags;
    bool expected;
};

void PrintTo(const DisplayCase &c, std::ostream *os) { *os << c.name; }

class OneDisplay : public LibraryTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(OneDisplay, CountsOnlyActiveDisplaysWithTheMakerIdInTheWindow) {
    world.devices.add_adapter().add_display(GetParam().device_id, GetParam().state_flags);
    EXPECT_EQ(maker_attached(), GetParam().expected);
}

// GoogleTest accepts only letters, digits and underscores here and needs each name to be unique
// within its instantiation, which restricts what DisplayCase::name may hold.
std::string case_name(const ::testing::TestParamInfo<DisplayCase> &info) { return info.param.name; }

// The search covers the first 11 units and needs all three letters inside them. In MONITOR\AOVX401
// they stand at 10 to 12, so X falls outside; in MONITOR\ABOVX only O, at 11, is inside. IDs
// shorter than 11 units are searched to their end, so MONITOROVX matches at 8 to 10.
INSTANTIATE_TEST_SUITE_P(Window, OneDisplay,
                         ::testing::Values(DisplayCase{"ManufacturerIdAt9To11", kMakerId, kActive, true},
                                           DisplayCase{"At10To12", u"MONITOR\\AOVX401\\{4d36e96e}\\0001", kActive, false},
                                           DisplayCase{"At1To3", u"OVXITOR\\ABC0001", kActive, true},
                                           DisplayCase{"ElevenUnitsEndingInOvx", u"MONITOR\\OVX", kActive, true},
                                           DisplayCase{"TenUnitsEndingInOvx", u"MONITOROVX", kActive, true},
                                           DisplayCase{"OnlyOvx", u"OVX", kActive, true},
                                           DisplayCase{"CutByTheWindow", u"MONITOR\\ABOVX", kActive, false},
                                           DisplayCase{"LaterInTheId", u"MONITOR\\ABC0001\\OVX\\OVX", kActive, false},
                                           DisplayCase{"TooShort", u"OV", kActive, false},
                                           DisplayCase{"Empty", u"", kActive, false}),
                         case_name);

// In these IDs the three letters stand at units 9 to 11, inside the window, so case alone decides.
// A comparison that folds case would turn each of them true.
INSTANTIATE_TEST_SUITE_P(Case, OneDisplay,
                         ::testing::Values(DisplayCase{"Lower", u"MONITOR\\ovx2401", kActive, false},
                                           DisplayCase{"Capitalised", u"MONITOR\\Ovx2401", kActive, false},
                                           DisplayCase{"LastLower", u"MONITOR\\OVx2401", kActive, false},
                                           DisplayCase{"FirstLower", u"MONITOR\\oVX2401", kActive, false}),
                         case_name);

// A display counts when bit 0x1 is set and bit 0x8 is clear; the other bits have no say.
// 0xFFFFFFF7 has all bits but 0x8 and counts, while 0xFFFFFFFF differs from it in that one bit and
// does not. Testing 0x1 alone would accept 0x9.
INSTANTIATE_TEST_SUITE_P(StateFlags, OneDisplay,
                         ::testing::Values(DisplayCase{"ActiveOnly", kMakerId, 0x1, true},
                                           DisplayCase{"ActiveAndAttached", kMakerId, 0x3, true},
                                           DisplayCase{"OtherBitsIgnored", kMakerId, 0xFFFFFFF7, true},
                                           DisplayCase{"None", kMakerId, 0x0, false},
                                           DisplayCase{"AttachedNotActive", kMakerId, 0x2, false},
                                           DisplayCase{"Bit8Alone", kMakerId, 0x8, false},
                                           DisplayCase{"ActiveWithBit8", kMakerId, 0x9, false},
                                           DisplayCase{"AllBits", kMakerId, 0xFFFFFFFF, false}),
                         case_name);

// ---- Results by situation -------------------------------------------------

struct Situation {
    const char *name;
    // Runs inside the test body on the fixture's own device tree. NoAdapter does nothing here and
    // so relies on that tree starting empty.
    std::function<void(sim::DeviceTree &)> build;
    bool expected;
};

void PrintTo(const Situation &s, std::ostream *os) { *os << s.name; }

class Situations : public LibraryTest, public ::testing::WithParamInterface<Situation> {};

TEST_P(Situations, GiveTheirResult) {
    GetParam().build(world.devices);
    EXPECT_EQ(maker_attached(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    All, Situations,
    ::testing::Values(
        Situation{"NoAdapter", [](sim::DeviceTree &) {}, false},
        // An adapter's own ID is never searched.
        Situation{"AdaptersWithoutDisplays",
                  [](sim::DeviceTree &t) {
                      // Both occurrences of OVX in this ten-unit ID lie within the first 11 units,
                      // so searching adapter IDs by the same rule would return true here.
                      t.add_adapter().device_id = u"OVXDEV\\OVX";
                      t.add_adapter();
                  },
                  false},
        Situation{"MakerDisplaysNotCounted",
                  [](sim::DeviceTree &t) {
                      // Each ID matches, but each display fails on its flags: 0x2 and 0x0 lack bit
                      // 0x1, and 0x9 carries bit 0x8.
                      auto &a = t.add_adapter();
                      a.add_display(kMakerId, 0x2);
                      a.add_display(kMakerId, 0x9);
                      t.add_adapter().add_display(kMakerId, 0x0);
                  },
                  false},
        Situation{"CountedDisplaysWithoutTheMakerIdInTheWindow",
                  [](sim::DeviceTree &t) {
                      auto &a = t.add_adapter();
                      a.add_display(kOtherId);
                      a.add_display(u"MONITOR\\ABC0001\\OVX");
                  },
                  false},
        Situation{"OneMakerDisplayAmongOthers",
                  [](sim::DeviceTree &t) {
                      t.add_adapter().add_display(kOtherId);
                      auto &a = t.add_adapter();
                      // The match stands between two others. Since enumeration goes on after a
                      // match, the display that follows must not set the result back to false.
                      a.add_display(kOtherId);
                      a.add_display(kMakerId);
                      a.add_display(kOtherId);
                  },
                  true},
        Situation{"SeveralMakerDisplays",
                  [](sim::DeviceTree &t) {
                      t.add_adapter().add_display(kMakerId);
                      t.add_adapter().add_display(kMakerId);
                  },
                  true},
        // The adapter's flags are never examined.
        Situation{"MakerDisplayOnAnInactiveOrMirroringAdapter",
                  [](sim::DeviceTree &t) {
                      t.add_adapter().state_flags = 0;
                      t.adapters.back().add_display(kOtherId);
                      t.add_adapter().state_flags = p::DISPLAY_DEVICE_MIRRORING_DRIVER;
                      t.adapters.back().add_display(kMakerId);
                  },
                  true}),
    [](const ::testing::TestParamInfo<Situation> &info) { return std::string(info.param.name); });

// ---- Every device visited -------------------------------------------------

// Three adapters, the middle one without displays; the maker's display
// first, last, or nowhere.
enum class MatchAt { first_display_of_first_adapter, last_display_of_last_adapter, nowhere };

// These strings also become the test names, through PrintToString in the instantiation below, so
// they have to stay free of spaces and punctuation.
void PrintTo(MatchAt m, std::ostream *os) {
    *os << (m == MatchAt::first_display_of_first_adapter ? "FirstDisplayOfFirstAdapter"
            : m == MatchAt::last_display_of_last_adapter ? "LastDisplayOfLastAdapter"
                                                         : "Nowhere");
}

class EveryDeviceVisited : public LibraryTest, public ::testing::WithParamInterface<MatchAt> {};

TEST_P(EveryDeviceVisited, WhereverTheMatchStands) {
    auto &first = world.devices.add_adapter();
    // At most one of the four displays carries the maker's ID. The adapter without displays in the
    // middle checks that an empty display list does not end the adapter walk.
    first.add_display(GetParam() == MatchAt::first_display_of_first_adapter ? kMakerId : kOtherId);
    first.add_display(kOtherId);
    world.devices.add_adapter();
    auto &last = world.devices.add_adapter();
    last.add_display(kOtherId);
    last.add_display(GetParam() == MatchAt::last_display_of_last_adapter ? kMakerId : kOtherId);

    // The expected log does not depend on the parameter: the same 11 calls are made whether the
    // match comes first, last or not at all, so a found display ends neither loop. The first
    // adapter takes three display calls for two displays, and the empty one takes a single call.
    EXPECT_EQ(maker_attached(), GetParam() != MatchAt::nowhere);
    // One call per device plus one to find the end of each list; nothing
    // else, no allocation.
    EXPECT_EQ(world.log(), (Lines{adapter_call(0), display_call(1, 0), display_call(1, 1), display_call(1, 2),
                                  adapter_call(1), display_call(2, 0),
                                  adapter_call(2), display_call(3, 0), display_call(3, 1), display_call(3, 2),
                                  adapter_call(3)}));
}

INSTANTIATE_TEST_SUITE_P(All, EveryDeviceVisited,
                         ::testing::Values(MatchAt::first_display_of_first_adapter,
                                           MatchAt::last_display_of_last_adapter, MatchAt::nowhere),
                         [](const ::testing::TestParamInfo<MatchAt> &info) { return ::testing::PrintToString(info.param); });

// ---- Lists end at the first zero result ------------------------------------

using MakerDetectionTest = LibraryTest;

TEST_F(MakerDetectionTest, AZeroResultEndsTheAdapterList) {
    world.devices.add_adapter().add_display(kOtherId);
    // The gap makes adapter index 1 return zero although a third adapter exists. The walk takes
    // that as the end, so the log stops at adapter_call(1) and the maker's display behind it stays
    // unseen.
    world.devices.add_adapter().gap = true;
    world.devices.add_adapter().add_display(kMakerId);  // never reported

    EXPECT_FALSE(maker_attached());
    EXPECT_EQ(world.log(), (Lines{adapter_call(0), display_call(1, 0), display_call(1, 1), adapter_call(1)}));
}

TEST_F(MakerDetectionTest, AZeroResultEndsOnlyThatAdaptersDisplayList) {
    auto &first = world.devices.add_adapter();
    first.add_display(kOtherId);
    // The zero comes from display index 1 of the first adapter. Index 2 is not tried, yet the walk
    // goes on to adapter index 1: the end of the inner list must not be mistaken for the end of
    // the outer one.
    first.add_display(kOtherId).gap = true;
    first.add_display(kMakerId);  // never reported
    world.devices.add_adapter().add_display(kOtherId);

    EXPECT_FALSE(maker_attached());
    EXPECT_EQ(world.log(), (Lines{adapter_call(0), display_call(1, 0), display_call(1, 1), adapter_call(1),
                                  display_call(2, 0), display_call(2, 1), adapter_call(2)}));
}

// ---- Platform results and records -------------------------------------------

TEST_F(MakerDetectionTest, AnyNonzeroResultReportsADevice) {
    world.devices.add_adapter().add_display(kMakerId);
    world.inject("EnumDisplayDevicesW", Fault::returns_other_nonzero);
    EXPECT_TRUE(maker_attached());
    // Adapter 0, its display 0, then the two calls that find the ends of the display and adapter
    // lists.
    EXPECT_EQ(world.log().size(), 4u);
}

// The platform's record need not terminate the device ID; the window stops
// at the 11th unit all the same (under the sanitizers a read past the record
// would abort).
TEST_F(MakerDetectionTest, UnterminatedDeviceIdIsReadWithinItsField) {
    auto &a = world.devices.add_adapter();
    // 11 units plus 117 make 128, the full width of the record's ID field, so no room is left for
    // a zero.
    a.add_display(std::u16string(u"MONITOR\\OVX") + std::u16string(117, u'A')).device_id_terminated = false;
    EXPECT_TRUE(maker_attached());

    // Again 128 units, with OVX moved to units 126 to 128: inside the field but far past the
    // window. The display is still marked unterminated, since only its ID is replaced.
    a.displays.front().device_id = std::u16string(u"MONITOR\\ABC") + std::u16string(114, u'A') + u"OVX";
    EXPECT_FALSE(maker_attached());
}

// Nothing is cached: every call enumerates the devices as they are now.
TEST_F(MakerDetectionTest, EveryCallEnumeratesAfresh) {
    auto &display = world.devices.add_adapter().add_display(kMakerId);
    EXPECT_TRUE(maker_attached());
    display.state_flags = sim::kDisplayAttached;
    EXPECT_FALSE(maker_attached());
    // Two calls of four enumerations each; the second makes as many as the first, though the
    // display no longer counts.
    EXPECT_EQ(world.log().size(), 8u);
}

}  // namespace
}  // namespace vcpb::testing
