// The application profile table: adding, updating, deleting and emptying,
// the two name comparisons, the capacity and the mode that stands for the
// default display mode.
#include <cstring>
#include <vector>

#include "common/utf.h"
#include "fixture.h"
#include "profiles/profile_table.h"

namespace vcpb::testing {
namespace {

using ProfileTableTest = LibraryTest;

// The counted entries as "name=mode", in table order.
Lines counted() {
    // The loop stops at entry_count, so copies left behind by a deletion and the uncounted spare
    // slot stay out of the result. The tests compare these lines because a false return from
    // ovri_set_app_string covers both an added name and a refused one.
    Lines out;
    const LibraryState &s = state();
    for (int i = 0; i < s.entry_count; ++i) {
        const ProfileEntry &e = s.application_profile_table[i];
        out.push_back(vcpb::utf::to_utf8(e.executable_name, kExecutableNameLength) + "=" + std::to_string(e.display_mode));
    }
    return out;
}

std::string slot(int i) {
    const ProfileEntry &e = state().application_profile_table[i];
    return vcpb::utf::to_utf8(e.executable_name, kExecutableNameLength) + "=" + std::to_string(e.display_mode);
}

int32_t VCPB_STDCALL ignore_name(const vcpb_wchar_t *) { return 0; }

// The table and its companion cells, byte for byte.
std::vector<unsigned char> table_bytes() {
    const LibraryState &s = state();
    std::vector<unsigned char> out(sizeof s.application_profile_table + sizeof s.entry_count + sizeof s.pending_mode);
    std::memcpy(out.data(), s.application_profile_table, sizeof s.application_profile_table);
    std::memcpy(out.data() + sizeof s.application_profile_table, &s.entry_count, sizeof s.entry_count);
    std::memcpy(out.data() + sizeof s.application_profile_table + sizeof s.entry_count, &s.pending_mode,
                sizeof s.pending_mode);
    return out;
}

TEST_F(ProfileTableTest, EmptyTableAddsAtTheStartAndDeletesNothing) {
    EXPECT_FALSE(ovri_delete_AppfromList(u"app.exe"));
    EXPECT_FALSE(ovri_set_app_string(u"app.exe", 3, 0));
    EXPECT_EQ(counted(), (Lines{"app.exe=3"}));
    EXPECT_FALSE(ovri_set_app_string(u"b.exe", 4, 1));  // an added name gets its mode whatever the keep flag
    EXPECT_EQ(counted(), (Lines{"app.exe=3", "b.exe=4"}));
    EXPECT_TRUE(world.calls().empty());  // editing the table reaches no monitor
}

struct NameCase {
    const char16_t *stored;
    const char16_t *given;
    bool same_ignoring_case;  // ovri_set_app_string finds the stored entry
    bool same_exactly;        // ovri_delete_AppfromList removes it
    const char *why;
};

// The first name is stored and the second looked up. The pairs 0x40 and 0x60, 0x5B and 0x7B, and
// 0xC4 and 0xE4 differ in bit 0x20 alone, so a fold that sets this bit without a range check would
// join them.
const NameCase kNameCases[] = {
    {u"app.exe", u"app.exe", true, true, "identical"},
    {u"app.exe", u"APP.EXE", true, false, "A to Z fold onto a to z"},
    {u"APP.EXE", u"app.exe", true, false, "either side may hold the capitals"},
    {u"Az.exe", u"aZ.exe", true, false, "both ends of the range fold"},
    {u"@.exe", u"`.exe", false, false, "0x40 and 0x60 lie outside A to Z"},
    {u"[.exe", u"{.exe", false, false, "0x5B and 0x7B lie outside A to Z"},
    {u"\u00C4.exe", u"\u00E4.exe", false, false, "Latin-1 letters match only in identical case"},
    {u"\uFF21.exe", u"\uFF41.exe", false, false, "full-width A and a differ by 0x20 but are not folded"},
    {u"k.exe", u"\u212A.exe", false, false, "the Kelvin sign is not k, whatever a locale says"},
    {u"i.exe", u"\u0130.exe", false, false, "no Turkish dotted capital I"},
    {u"app.exe", u"app.ex", false, false, "a prefix is not the name"},
    {u"app.ex", u"app.exe", false, false, "nor is a longer name"},
    {u"app.exe", u"app.exe ", false, false, "trailing space counts"},
    {u"", u"", true, true, "the empty name is an ordinary name"},
    {u"", u"a", false, false, "the empty name is not a prefix of others"},
};

TEST_F(ProfileTableTest, NamesCompareAsEachOperationRequires) {
    for (const NameCase &c : kNameCases) {
        SCOPED_TRACE(c.why);
        std::string stored = vcpb::utf::to_utf8(c.stored), given = vcpb::utf::to_utf8(c.given);

        // Emptying the table before each half leaves the stored name as the sole candidate; the
        // first half may have changed its mode or added a second entry.
        init_AppSync();
        ASSERT_FALSE(ovri_set_app_string(c.stored, 1, 0));
        // True means an entry was found and updated, false that the name was added. For app.exe
        // and APP.EXE the table then holds app.exe=2; for app.exe and app.ex it holds app.exe=1
        // and app.ex=2.
        EXPECT_EQ(ovri_set_app_string(c.given, 2, 0), c.same_ignoring_case);
        // An update keeps the name as first stored.
        Lines expected = c.same_ignoring_case ? Lines{stored + "=2"} : Lines{stored + "=1", given + "=2"};
        EXPECT_EQ(counted(), expected);

        init_AppSync();
        ASSERT_FALSE(ovri_set_app_string(c.stored, 1, 0));
        EXPECT_EQ(ovri_delete_AppfromList(c.given), c.same_exactly);
        EXPECT_EQ(counted(), c.same_exactly ? Lines{} : Lines{stored + "=1"});
    }
}

TEST_F(ProfileTableTest, OnlyAToZFoldForEveryUnit) {
    // Every unit against the unit 0x20 away: a fold of any other range (a
    // locale's, or a sloppy "| 0x20") shows here.
    for (uint32_t u = 1; u < 0x10000; ++u) {
        if (u >= 0xD800 && u < 0xE000) continue;  // surrogates are compared like any unit, but never alone
        char16_t a[] = {static_cast<char16_t>(u), 0};
        // Flipping bit 0x20 pairs A (0x41) with a (0x61) but also 0x40 with 0x60, and only the
        // first pair may match. For u = 0x20 the flipped unit is zero, so a space is compared with
        // the empty name.
        char16_t b[] = {static_cast<char16_t>(u ^ 0x20), 0};
        bool letter = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
        ASSERT_EQ(profiles::names_equal_ignoring_ascii_case(a, b), letter) << std::hex << u;
        ASSERT_TRUE(profiles::names_equal_ignoring_ascii_case(a, a));
        ASSERT_FALSE(profiles::names_equal_exactly(a, b));
    }
}

TEST_F(ProfileTableTest, KeepFlagDecidesOnAllItsBits) {
    // 0x100 has a zero low byte, 0x10000 two zero low bytes, and INT32_MIN only its top bit set.
    // Narrowing the flag to 8 or 16 bits, or testing whether it is positive, would take some of
    // these for 0 and store 9.
    const struct {
        int32_t keep;
        vcpb_dword expected;
    } cases[] = {{0, 9}, {1, 3}, {0x100, 3}, {0x10000, 3}, {INT32_MIN, 3}, {-1, 3}};
    for (auto c : cases) {
        SCOPED_TRACE(c.keep);
        init_AppSync();
        ovri_set_app_string(u"app.exe", 3, 0);
        // The return value reports that the name was found, so it is true even when the old mode 3
        // is kept.
        EXPECT_TRUE(ovri_set_app_string(u"APP.exe", 9, c.keep));
        EXPECT_EQ(counted(), (Lines{"app.exe=" + std::to_string(c.expected)}));
    }
}

TEST_F(ProfileTableTest, DeletionClosesTheGapInOrder) {
    for (const char16_t *name : {u"a.exe", u"b.exe", u"c.exe", u"d.exe"}) ovri_set_app_string(name, 1, 0);
    EXPECT_TRUE(ovri_delete_AppfromList(u"b.exe"));
    EXPECT_EQ(counted(), (Lines{"a.exe=1", "c.exe=1", "d.exe=1"}));
    EXPECT_TRUE(ovri_delete_AppfromList(u"d.exe"));  // the last one: only the count drops
    EXPECT_EQ(counted(), (Lines{"a.exe=1", "c.exe=1"}));
    EXPECT_FALSE(ovri_delete_AppfromList(u"d.exe"));  // the stale copy beyond the count is not found
    EXPECT_FALSE(ovri_delete_AppfromList(u"b.exe"));
    // Added, not updated: the search ends at the count of 2, so the leftover d.exe is not seen and
    // the name goes into slot 2 with its new mode.
    EXPECT_FALSE(ovri_set_app_string(u"d.exe", 2, 0));
    EXPECT_EQ(counted(), (Lines{"a.exe=1", "c.exe=1", "d.exe=2"}));
}

TEST_F(ProfileTableTest, FullTableWritesTheSpareSlotWithoutCountingIt) {
    // Three digits give each index its own name, with 7 becoming app007.exe and 254 becoming
    // app254.exe. The first digit is wrapped in a string because adding a bare char16_t to the
    // literal would be pointer arithmetic.
    auto name = [](int i) { return u"app" + std::u16string(1, static_cast<char16_t>(u'0' + i / 100)) +
                                   static_cast<char16_t>(u'0' + i / 10 % 10) + static_cast<char16_t>(u'0' + i % 10) +
                                   u".exe"; };
    for (int i = 0; i < 255; ++i) ASSERT_FALSE(ovri_set_app_string(name(i).c_str(), 1, 0)) << i;
    ASSERT_EQ(state().entry_count, 255);

    // With 255 entries counted, the new name goes to slot 255 and the count stays put. The return
    // is false, as for an ordinary addition, so only the count shows the difference. Searches end
    // at slot 254, which is why this entry can be overwritten but not found or deleted.
    EXPECT_FALSE(ovri_set_app_string(u"spare.exe", 7, 0));
    EXPECT_EQ(state().entry_count, 255);
    EXPECT_EQ(slot(255), "spare.exe=7");
    EXPECT_FALSE(ovri_set_app_string(u"spare.exe", 8, 0));  // still not found
    EXPECT_FALSE(ovri_set_app_string(u"other.exe", 9, 0));  // takes the spare slot over
    EXPECT_EQ(slot(255), "other.exe=9");
    EXPECT_FALSE(ovri_delete_AppfromList(u"other.exe"));
    EXPECT_TRUE(ovri_set_app_string(u"APP254.EXE", 2, 0));  // the last counted entry is found as ever
    EXPECT_EQ(slot(254), "app254.exe=2");

    // Removing the first entry moves app254.exe from slot 254 to 253 and leaves room for one
    // counted entry. spare.exe then takes slot 254 and brings the count back to 255, after which
    // it can be updated by name.
    EXPECT_TRUE(ovri_delete_AppfromList(u"app000.exe"));
    EXPECT_EQ(state().entry_count, 254);
    EXPECT_FALSE(ovri_set_app_string(u"spare.exe", 7, 0));  // counted again
    EXPECT_EQ(state().entry_count, 255);
    EXPECT_TRUE(ovri_set_app_string(u"spare.exe", 5, 0));
    Lines entries = counted();
    EXPECT_EQ(entries.front(), "app001.exe=1");
    EXPECT_EQ(entries[253], "app254.exe=2");
    EXPECT_EQ(entries.back(), "spare.exe=5");
}

TEST_F(ProfileTableTest, ModeNinetyNineTakesTheDefaultAtStoreTime) {
    EXPECT_FALSE(ovri_set_app_string(u"before.exe", 99, 0));  // no default installed yet: 0
    ovri_init_windows_evenet_hook(5);
    ovri_set_app_string(u"five.exe", 99, 0);
    ovri_set_app_string(u"kept.exe", 3, 0);
    ovri_set_app_string(u"replaced.exe", 3, 0);
    // The default changes from 5 to 7 after five.exe was stored. That entry keeps 5, since 99 is
    // replaced when the entry is written and not when it is read.
    ovri_init_windows_evenet_hook(7);
    ovri_set_app_string(u"seven.exe", 99, 0);
    EXPECT_TRUE(ovri_set_app_string(u"kept.exe", 99, 1));
    EXPECT_TRUE(ovri_set_app_string(u"replaced.exe", 99, 0));
    EXPECT_EQ(state().pending_mode, 7u);
    EXPECT_EQ(counted(), (Lines{"before.exe=0", "five.exe=5", "kept.exe=3", "replaced.exe=7", "seven.exe=7"}));

    // Neither removing the watcher nor emptying the table forgets the default.
    ovri_unhook_windows_event();
    init_AppSync();
    ovri_set_app_string(u"after.exe", 99, 0);
    EXPECT_EQ(counted(), (Lines{"after.exe=7"}));
}

TEST_F(ProfileTableTest, EmptyingClearsTheTableAndLeavesTheWatcherAlone) {
    ovri_init_windows_evenet_hook(6);
    PJT_SetCallback(&ignore_name);
    world.desktop.switch_to(world.desktop.add_application(u"C:\\Apps\\app.exe"));
    ovri_set_app_string(u"a.exe", 4, 0);
    ovri_set_app_string(u"b.exe", 5, 0);
    state().matched_flag = true;

    init_AppSync();
    LibraryState &s = state();
    EXPECT_EQ(s.entry_count, 0);
    EXPECT_EQ(s.pending_mode, 0u);
    EXPECT_FALSE(s.matched_flag);
    // The comparison spans all kProfileSlots slots, not just the two that were used, and includes
    // the unused units of each name.
    static const ProfileEntry zero[kProfileSlots] = {};
    EXPECT_EQ(std::memcmp(s.application_profile_table, zero, sizeof zero), 0);
    // From here on, the state that must survive emptying: the default mode 6, the callback, the
    // foreground name and the one installed hook.
    EXPECT_EQ(s.default_display_mode, 6u);
    EXPECT_NE(s.application_name_callback, nullptr);
    EXPECT_TRUE(s.foreground_application_name_present);
    EXPECT_EQ(world.desktop.installed_hooks().size(), 1u);

    EXPECT_FALSE(ovri_delete_AppfromList(u"a.exe"));
    EXPECT_FALSE(ovri_set_app_string(u"b.exe", 1, 0));
    init_AppSync();  // again, any number of times
    EXPECT_EQ(counted(), Lines{});
}

TEST_F(ProfileTableTest, NamesThatCannotBeStoredAreRefused) {
    // 259 units plus a zero make 260, the limit at which a name is still accepted.
    std::u16string longest(259, u'x');
    // 260 units and no terminator: ASan reports any read past them.
    std::vector<char16_t> too_long(260, u'x');
    ovri_set_app_string(u"kept.exe", 5, 0);
    // Storing kept.exe leaves the pending mode at 5. The refused calls pass 6, so a mode recorded
    // before the name is checked would show in the comparison.
    auto before = table_bytes();

    EXPECT_FALSE(ovri_set_app_string(nullptr, 6, 0));
    EXPECT_FALSE(ovri_set_app_string(too_long.data(), 6, 0));
    EXPECT_FALSE(ovri_delete_AppfromList(nullptr));
    EXPECT_FALSE(ovri_delete_AppfromList(too_long.data()));
    EXPECT_EQ(table_bytes(), before);  // the pending mode included

    EXPECT_FALSE(ovri_set_app_string(longest.c_str(), 6, 0));
    EXPECT_EQ(counted(), (Lines{"kept.exe=5", vcpb::utf::to_utf8(longest) + "=6"}));
    // The longest name must also compare equal to itself through to its end, both when updating
    // and when deleting.
    EXPECT_TRUE(ovri_set_app_string(longest.c_str(), 7, 0));
    EXPECT_TRUE(ovri_delete_AppfromList(longest.c_str()));
    EXPECT_EQ(counted(), (Lines{"kept.exe=5"}));
}

}  // namespace
}  // namespace vcpb::testing
