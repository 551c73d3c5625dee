/*
 * Checks the reader and the writer of string lists in the bracketed, quoted form gsettings prints:
 * the reader against fixed texts, then the writer by feeding its output back to the reader.
 */
#include "readers/gsettings_list.h"

#include <gtest/gtest.h>

namespace {

using vcpctl::gnome::format_string_list;
using vcpctl::gnome::parse_string_list;
using List = std::vector<std::string>;

TEST(GsettingsList, ReadsWhatGsettingsPrints) {
    struct Case {
        const char *text;
        // nullopt means refused and differs from an empty list: "[]" gives List{}, an empty text
        // nullopt.
        std::optional<List> expected;
    } cases[] = {
        {"@as []", List{}},
        {"[]", List{}},
        {"['focus@vcpbridge']", List{"focus@vcpbridge"}},
        {"['a@x', \"b@y\",'c@z']", List{"a@x", "b@y", "c@z"}},
        {"['it\\'s@x', 'back\\\\slash@y']", List{"it's@x", "back\\slash@y"}},
        {"['a@x', 'b@y'", std::nullopt},  // cut short
        {"['a@x", std::nullopt},
        {"[a@x]", std::nullopt},
        {"['a@x'] trailing", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(parse_string_list(c.text), c.expected) << c.text;
}

TEST(GsettingsList, WritesWhatItReadsBack) {
    List items{"user-theme@gnome-shell-extensions.gcampax.github.com", "it's@x", "back\\slash@y"};
    EXPECT_EQ(parse_string_list(format_string_list(items)), items);
    // Written without the "@as" that the reader also takes.
    EXPECT_EQ(format_string_list({}), "[]");
}

}  // namespace
