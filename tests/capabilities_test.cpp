// The capabilities check: is there an "E0(" after the first "vcp"?
#include "features/features.h"
#include "fixture.h"

namespace vcpb::testing {
namespace {

using CapabilitiesTest = LibraryTest;

// One monitor reply and the result expected for it. The expected value is true in two different
// situations: "E0(" follows the first "vcp", or the reply holds no "vcp" at all. It is false only
// when a "vcp" is there with no "E0(" after it.
struct Reply {
    const char *name;
    std::string capabilities;
    bool expected;
};

TEST_F(CapabilitiesTest, ResultByReply) {
    const Reply cases[] = {
        {"E0 with a value list", "(prot(monitor)vcp(10 12 E0(00 01 02))mccs_ver(2.2))", true},
        {"E0 without a value list", "(prot(monitor)vcp(10 12 E0 14))", false},
        {"no E0", "(prot(monitor)vcp(10 12 14(05 08)))", false},
        {"lower-case e0", "(vcp(10 e0(00 01)))", false},
        {"no vcp at all", "(prot(monitor)type(lcd))", true},
        {"upper-case VCP counts as none", "(VCP(10 E0 14))", true},
        {"empty reply", "", true},
        {"E0( after the VCP section", "(vcp(10 12)model(E0(x)))", true},
        {"E0( only before the first vcp", "(cmds(E0(01))vcp(10 12))", false},
        {"vcp beginning a longer word", "(vcpname(E0(1)))", true},
        {"E0( overlapping nothing but vcp itself", "vcpE0(", true},
        {"truncated key", "(vcp(10 E0", false},
        {"first vcp decides, later one irrelevant", "(vcp(10)vcp(E0(01)))", true},
    };
    select_one();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        world.display(0).monitor(0).set_capabilities(c.capabilities);
        world.clear_log();
        EXPECT_EQ(Projector_Get_VCP_Support_List(), c.expected);
        // The extra one is the terminating null, so the six characters of "vcpE0(" must be
        // reported, allocated and requested as 7, and the empty reply as 1.
        const std::string length = std::to_string(c.capabilities.size() + 1);
        // Comparing the whole log fixes the order of the four calls and shows that the buffer is
        // released whether the answer is true or false.
        EXPECT_EQ(world.log(), (Lines{"GetCapabilitiesStringLength(PM1, length=0)", "AllocateMemory(" + length + ")",
                                      "CapabilitiesRequestAndCapabilitiesReply(PM1, " + length + ")",
                                      "ReleaseMemory(" + length + " bytes)"}));
    }
}

TEST_F(CapabilitiesTest, ResultByPlatformOutcome) {
    select_one();
    world.display(0).monitor(0).set_capabilities("(vcp(E0(01)))");
    struct Case {
        const char *operation;
        Fault fault;
        bool expected;
        // Shows how far the check got: 1 is the length query alone, 2 adds the refused allocation
        // with nothing to release, and 4 is the full sequence, whose release happens even if the
        // request failed.
        std::size_t calls;
    };
    const Case cases[] = {
        {"GetCapabilitiesStringLength", Fault::fails, false, 1},
        {"GetCapabilitiesStringLength", Fault::fails_after_writing, false, 1},
        {"GetCapabilitiesStringLength", Fault::returns_other_nonzero, true, 4},
        // Nothing was read, so a failed allocation is no success.
        {"AllocateMemory", Fault::fails, false, 2},
        {"CapabilitiesRequestAndCapabilitiesReply", Fault::fails, false, 4},
        // A failed request's reply is not searched, whatever it holds.
        {"CapabilitiesRequestAndCapabilitiesReply", Fault::fails_after_writing, false, 4},
        {"CapabilitiesRequestAndCapabilitiesReply", Fault::returns_other_nonzero, true, 4},
    };
    const std::size_t blocks = world.live_blocks();  // the selection's array
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(static_cast<int>(c.fault)));
        world.clear_log();
        // No faults are cleared between rows, so each must be used up by its own row. If the first
        // stayed in force, the later rows would stop after one call.
        world.inject(c.operation, c.fault, 1);
        EXPECT_EQ(Projector_Get_VCP_Support_List(), c.expected);
        EXPECT_EQ(world.calls().size(), c.calls);
        EXPECT_EQ(world.live_blocks(), blocks);
    }
}

TEST_F(CapabilitiesTest, UnterminatedReplyIsSearchedOnlyWithinTheBuffer) {
    select_one();
    auto &pm = world.display(0).monitor(0);
    pm.capabilities_terminated = false;
    // The key would only be complete one byte past the buffer.
    pm.set_capabilities("(vcp(10 E0");
    // Exactly the ten characters of the reply, leaving no room for a null. The eleventh, "(", is
    // what turns the result true below.
    pm.reported_capabilities_length = 10;
    EXPECT_FALSE(Projector_Get_VCP_Support_List());
    pm.set_capabilities("(vcp(10 E0(");
    pm.reported_capabilities_length = 11;
    EXPECT_TRUE(Projector_Get_VCP_Support_List());
    // With no "vcp" to find, the first search must also stop at the end of the buffer.
    pm.set_capabilities("(cmds(01)");
    pm.reported_capabilities_length = 9;
    EXPECT_TRUE(Projector_Get_VCP_Support_List());
}

TEST_F(CapabilitiesTest, ReplyEndsAtItsFirstNullByte) {
    select_one();
    auto &pm = world.display(0).monitor(0);
    // The explicit size keeps the text behind the embedded null. If the search ran past that null,
    // it would find "E0(" here and return true; in the next reply it would find a "vcp" without
    // "E0(" and return false.
    pm.set_capabilities(std::string("(vcp(10)\0E0(01))", 16));
    EXPECT_FALSE(Projector_Get_VCP_Support_List());
    pm.set_capabilities(std::string("(prot)\0vcp(10))", 15));
    EXPECT_TRUE(Projector_Get_VCP_Support_List());
}

TEST_F(CapabilitiesTest, ZeroLengthReplyHasNoVcpSection) {
    select_one();
    auto &pm = world.display(0).monitor(0);
    pm.reported_capabilities_length = 0;
    EXPECT_TRUE(Projector_Get_VCP_Support_List());
    // A length of zero does not end the check early: the request is still made, with size 0.
    EXPECT_EQ(world.log("CapabilitiesRequestAndCapabilitiesReply"),
              Lines{"CapabilitiesRequestAndCapabilitiesReply(PM1, 0)"});
}

// The rule alone, at every cut of the buffer: it never looks past the end.
TEST(CapabilitiesRule, EveryPrefixOfAnUnterminatedBuffer) {
    // "vcp" is complete from n = 4 and "E0(" from n = 11, so the rule gives true for 0 to 3, false
    // for 4 to 10 and true for 11 to 15.
    const std::string reply = "(vcp(10 E0(00))";
    for (std::size_t n = 0; n <= reply.size(); ++n) {
        std::vector<char> exact(reply.begin(), reply.begin() + n);  // nothing after the buffer to read
        bool has_vcp = reply.substr(0, n).find("vcp") != std::string::npos;
        // Searching the whole prefix is enough because the only "E0(" in this reply comes after
        // its "vcp".
        bool has_e0 = reply.substr(0, n).find("E0(") != std::string::npos;
        EXPECT_EQ(features::capabilities_rule(exact.data(), n), !has_vcp || has_e0) << n;
    }
}

}  // namespace
}  // namespace vcpb::testing
