// The one check of what a write may send (write_check.h), code by code:
// continuous codes against the maximum the monitor reports, list codes
// against the values its capabilities string lists, the maker's codes by
// whichever of the two the monitor gives, and what the caller does not know
// limiting nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/write_check.h"

namespace vcpctl::write_check {
namespace {

using Why = Refusal::Why;

struct Case {
    const char *what;
    uint8_t code;
    uint32_t value;
    const char *capabilities;  // null: none read
    std::optional<uint32_t> maximum;
    std::optional<Why> refused;
    const char *text;  // the refusal's, when refused
};

const Case kCases[] = {
    {"continuous, at the maximum", 0x10, 100, nullptr, 100, std::nullopt, ""},
    {"continuous, above it", 0x10, 101, nullptr, 100, Why::out_of_range, "reports a maximum of 100; 101 is above it"},
    {"continuous, no maximum read", 0x10, 5000, nullptr, std::nullopt, std::nullopt, ""},
    {"continuous, a maximum of 0 tells no range", 0x62, 500, nullptr, 0, std::nullopt, ""},
    {"continuous, a value list the monitor should not give", 0x10, 50, "(vcp(10(00 64)))", 100, std::nullopt, ""},
    {"list, listed", 0x60, 0x11, "(vcp(10 60(0F 11)))", 3, std::nullopt, ""},
    {"list, not listed", 0x60, 0x12, "(vcp(10 60(0F 11)))", 3, Why::not_listed,
     "lists 15 (DisplayPort 1), 17 (HDMI 1) for it in its capabilities string, not 18 (HDMI 2)"},
    {"list, no capabilities read", 0x60, 0x12, nullptr, 3, std::nullopt, ""},
    {"list, listed without values: its maximum means nothing", 0x60, 0x12, "(vcp(10 60))", 3, std::nullopt, ""},
    {"list, the code not listed at all", 0x14, 7, "(vcp(10 12))", 11, std::nullopt, ""},
    {"the maker's, listed values", 0xE0, 9, "(vcp(E0(00 01 02 03 04)))", 4, Why::not_listed,
     "lists 0, 1, 2, 3, 4 for it in its capabilities string, not 9"},
    {"the maker's, listed values decide over the maximum", 0xE0, 4, "(vcp(E0(00 04)))", 2, std::nullopt, ""},
    {"the maker's, no values listed", 0xE4, 5, "(vcp(E0(00 01) E4))", 4, Why::out_of_range,
     "reports a maximum of 4; 5 is above it"},
    {"the maker's, no capabilities read", 0xE0, 5, nullptr, 4, Why::out_of_range,
     "reports a maximum of 4; 5 is above it"},
    {"another maker's code, values listed", 0xF4, 3, "(vcp(F4(01 02)))", 255, Why::not_listed,
     "lists 1, 2 for it in its capabilities string, not 3"},
    {"another maker's code, nothing listed: no range is known", 0xF4, 0x90, "(vcp(F4))", 10, std::nullopt, ""},
};

TEST(WriteCheck, RefusesWhatTheMonitorSaysItDoesNotTake) {
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        std::optional<caps::Capabilities> parsed;
        if (c.capabilities) parsed = caps::parse(c.capabilities);
        auto refusal = check(c.code, c.value, parsed ? &*parsed : nullptr, c.maximum);
        ASSERT_EQ(refusal.has_value(), c.refused.has_value());
        if (!refusal) continue;
        EXPECT_EQ(refusal->why, *c.refused);
        EXPECT_EQ(refusal->text, c.text);
    }
}

// What a caller asks of the monitor before the check: exactly what the
// check can use, so a write costs no read it does not need.
TEST(WriteCheck, AsksForTheCapabilitiesAndTheMaximumOnlyWhereTheyCount) {
    auto listed = caps::parse("(vcp(E0(00 01) E4 60(0F)))");
    struct Need {
        uint8_t code;
        bool capabilities, maximum_without, maximum_with;
    } needs[] = {
        {0x10, false, true, true},   // continuous
        {0x60, true, false, false},  // a list
        {0xE0, true, true, false},   // the maker's: its values listed
        {0xE4, true, true, true},    // the maker's: none listed
        {0xF4, true, false, false},  // manufacturer specific
    };
    for (auto &n : needs) {
        SCOPED_TRACE(static_cast<int>(n.code));
        EXPECT_EQ(needs_capabilities(n.code), n.capabilities);
        EXPECT_EQ(needs_maximum(n.code, nullptr), n.maximum_without);
        EXPECT_EQ(needs_maximum(n.code, &listed), n.maximum_with);
    }
}

}  // namespace
}  // namespace vcpctl::write_check
