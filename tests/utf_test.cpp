// The one converter between UTF-8 and UTF-16: well-formed text round-trips,
// and each malformed piece becomes exactly one U+FFFD.
#include <gtest/gtest.h>

#include "common/utf.h"

namespace {

using vcpb::utf::to_utf16;
using vcpb::utf::to_utf8;

struct Utf8Case {
    const char *what;
    // A std::string with its own length, so a case can hold a NUL in the middle.
    std::string bytes;
    std::u16string units;
};

class Utf8Decoding : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, GivesTheseUnits) {
    const auto &c = GetParam();
    EXPECT_EQ(to_utf16(c.bytes), c.units) << c.what;
}

// A string instead of a single character, so expected results can be put together with +: R + R
// stands for two replacements.
const std::u16string R(1, u'\xFFFD');

// A sequence that starts well and is then cut off counts as one malformed piece: E2 82 at the end
// gives one R. Where the second byte is already impossible after the first, each byte counts
// alone: 80 may not follow E0, so E0 80 AF gives three. The byte that breaks a sequence is read
// afresh, which is why E2 C3 A9 gives R and then U+00E9.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Decoding,
    ::testing::Values(
        Utf8Case{"ascii", "DISPLAY1", u"DISPLAY1"}, Utf8Case{"two bytes", "\xC3\xA9", u"\u00E9"},
        Utf8Case{"three bytes", "\xE6\x97\xA5", u"\u65E5"},
        Utf8Case{"four bytes make a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        Utf8Case{"the largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        Utf8Case{"embedded NUL is kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        Utf8Case{"overlong two-byte form: two bad bytes", "\xC0\xAF", R + R},
        Utf8Case{"overlong three-byte form", "\xE0\x80\xAF", R + R + R},
        Utf8Case{"overlong four-byte form", "\xF0\x80\x80\xAF", R + R + R + R},
        Utf8Case{"encoded high surrogate", "\xED\xA0\x80", R + R + R},
        Utf8Case{"encoded low surrogate", "\xED\xBF\xBF", R + R + R},
        Utf8Case{"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        Utf8Case{"bytes that never start a sequence", "\xF5\xFF", R + R},
        Utf8Case{"stray continuation byte", "a\x80" "b", u"a" + R + u"b"},
        Utf8Case{"three-byte sequence cut short at the end", "x\xE2\x82", u"x" + R},
        Utf8Case{"four-byte sequence cut short by ASCII", "\xF0\x9F\x98" "A", R + u"A"},
        Utf8Case{"a lead byte broken by another lead byte", "\xE2\xC3\xA9", R + u"\u00E9"}));

// EF BF BD is U+FFFD in UTF-8. A high surrogate is joined only with a low one right after it; in
// D83D followed by "x" the "x" is kept and only the surrogate is replaced.
TEST(Utf16Encoding, PairsJoinAndLoneSurrogatesBecomeReplacements) {
    struct Case {
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {u"DISPLAY1", "DISPLAY1"},
        {u"\u00E9\u65E5", "\xC3\xA9\xE6\x97\xA5"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(1, u'\xD83D') + u"x", "\xEF\xBF\xBDx"},      // high surrogate without its pair
        {u"x" + std::u16string(1, u'\xDE00'), "x\xEF\xBF\xBD"},      // low surrogate alone
        {std::u16string(1, u'\xD83D'), "\xEF\xBF\xBD"},              // high surrogate at the very end
        {std::u16string{u'\xDE00', u'\xD83D'}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a pair in the wrong order
    };
    for (const auto &c : cases) EXPECT_EQ(to_utf8(c.units), c.bytes);
}

TEST(Utf16Encoding, FixedFieldsAreReadUpToTheirTerminatorOrTheirSize) {
    const char16_t field[4] = {u'A', u'B', u'C', u'D'};  // no terminator
    EXPECT_EQ(to_utf8(field, 4), "ABCD");
    // The size is an upper limit: reading ends at the NUL after two units although five were
    // allowed.
    EXPECT_EQ(to_utf8(u"AB\0CD", 5), "AB");
    // A null pointer gives an empty string. The cast gives the argument the pointer type that a
    // bare nullptr lacks.
    EXPECT_EQ(to_utf8(static_cast<const char16_t *>(nullptr)), "");
}

TEST(Utf16Encoding, RoundTripsEveryScalarValueOfEachLength) {
    // The values sit on both sides of each change in UTF-8 length: 7F/80, 7FF/800 and FFFF/10000.
    // D7FF and E000 are the neighbours of the surrogate range, whose own values are left out
    // because they would come back as U+FFFD.
    for (char32_t c : {U'\u0001', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000', U'\uFFFF',
                       U'\U00010000', U'\U0010FFFF'}) {
        std::u16string units;
        vcpb::utf::detail::append_utf16(units, c);
        EXPECT_EQ(to_utf16(to_utf8(units)), units) << static_cast<unsigned>(c);
    }
}

}  // namespace
