// The MCCS table as a table: every code once and in order, the names that
// the list features give their values, and what codes outside it are called.
#include <gtest/gtest.h>

#include <string>

#include "readers/mccs_table.h"

namespace vcpctl::mccs {
namespace {

TEST(MccsTable, EveryCodeOnceInOrderWithItsValuesInOrder) {
    // Below every code, so that an entry for code 0x00 passes the first comparison.
    int previous = -1;
    for (const VcpCode *e = begin(); e != end(); ++e) {
        SCOPED_TRACE(e->code);
        EXPECT_GT(e->code, previous);
        previous = e->code;
        // Compares addresses, not contents: find must return this very entry of the table.
        EXPECT_EQ(find(e->code), e);
        EXPECT_NE(std::string(e->name), "");
        EXPECT_EQ(e->values == nullptr, e->value_count == 0);
        for (std::size_t i = 0; i < e->value_count; ++i) {
            EXPECT_NE(std::string(e->values[i].name), "");
            if (i) {
                // Strictly greater, so a value listed twice fails as well as one out of order.
                EXPECT_GT(e->values[i].value, e->values[i - 1].value);
            }
        }
    }
}

TEST(MccsTable, TheMakersCodesAreE0ToEF) {
    // Counted in unsigned, since a uint8_t wraps from 255 to 0 and would never end the loop.
    for (unsigned code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        const VcpCode *e = find(static_cast<uint8_t>(code));
        bool maker = code >= 0xE0 && code <= 0xEF;
        // Checks both directions at once: the 16 codes from 0xE0 to 0xEF have an entry marked
        // maker, and no other code does. It is an ASSERT because the branch below dereferences e.
        ASSERT_EQ(e != nullptr && e->maker, maker);
        if (maker) {
            EXPECT_EQ(e->kind, Kind::unspecified);
            EXPECT_EQ(describe(static_cast<uint8_t>(code)), std::string("manufacturer specific; the maker's ") + e->name);
        } else if (code >= 0xF0) {
            // Must come before the test for a missing entry: these codes have none either, but are
            // described as the manufacturer's, not as undefined.
            EXPECT_FALSE(e);
            EXPECT_EQ(describe(static_cast<uint8_t>(code)), "manufacturer specific");
        } else if (!e) {
            EXPECT_EQ(describe(static_cast<uint8_t>(code)), "not defined by MCCS 2.2");
        } else {
            EXPECT_EQ(describe(static_cast<uint8_t>(code)), e->name);
        }
    }
    // The support codes are only read.
    for (unsigned code = 0xEA; code <= 0xEF; ++code) EXPECT_EQ(find(static_cast<uint8_t>(code))->access, Access::read_only);
}

TEST(MccsTable, ListFeaturesNameTheirValues) {
    struct Named {
        uint8_t code;
        uint32_t value;
        const char *name;  // nullptr: not named
    };
    for (auto [code, value, name] : std::vector<Named>{
             {0x14, 0x05, "6500 K"},        {0x14, 0x0B, "User 1"},      {0x14, 0x0E, nullptr},
             {0x60, 0x0F, "DisplayPort 1"}, {0x60, 0x11, "HDMI 1"},      {0x60, 0x01, "VGA 1"},
             {0x60, 0x00, nullptr},         {0x60, 0x10F, nullptr},  // only a value that fits in a byte is named
             {0xD6, 0x01, "On"},            {0xD6, 0x04, "Off"},         {0xCC, 0x02, "English"},
             {0xCC, 0x25, "Vietnamese"},    {0x8D, 0x01, "Mute"},        {0x8D, 0x02, "Unmute"},
             {0xDC, 0x00, "Standard"},      {0xDC, 0xF0, "Dynamic Contrast"},
             {0x10, 0x01, nullptr},         {0xE0, 0x01, nullptr},       {0xF0, 0x01, nullptr},
         }) {
        // The trace shows both numbers in decimal: 0x60 with 0x0F reads "96 15".
        SCOPED_TRACE(std::to_string(code) + " " + std::to_string(value));
        // For 0x60 with 0x10F this must be null: cut to its low byte, the value would be 0x0F and
        // take the name DisplayPort 1.
        const char *got = value_name(code, value);
        if (!name)
            EXPECT_EQ(got, nullptr) << got;
        else
            EXPECT_STREQ(got, name);
    }
}

}  // namespace
}  // namespace vcpctl::mccs
