// Display topology check: are the displays in clone topology right now?
#include <functional>

#include "fixture.h"

namespace vcpb::testing {
namespace {

namespace p = vcpb::platform;

bool clone() { return GetCurrentDisplayConfig(); }

// ---- Results by outcome --------------------------------------------------

struct Outcome {
    const char *name;
    std::function<void(sim::World &)> arrange;
    bool expected;
};

void PrintTo(const Outcome &o, std::ostream *os) { *os << o.name; }

class Outcomes : public LibraryTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(Outcomes, DecideTheResult) {
    GetParam().arrange(world);
    EXPECT_EQ(clone(), GetParam().expected);
    EXPECT_EQ(world.log("QueryDisplayConfig").size(), 1u);
    EXPECT_EQ(world.live_blocks(), 0u);
}

auto topology(p::DISPLAYCONFIG_TOPOLOGY_ID id) {
    return [id](sim::World &w) { w.devices.config.topology = id; };
}

auto failing_query(p::LONG status, bool writes_topology) {
    return [=](sim::World &w) {
        w.devices.config.topology = p::DISPLAYCONFIG_TOPOLOGY_CLONE;
        w.devices.config.query_status = status;
        w.devices.config.writes_topology_on_failure = writes_topology;
    };
}

INSTANTIATE_TEST_SUITE_P(
    All, Outcomes,
    ::testing::Values(
        Outcome{"Clone", topology(p::DISPLAYCONFIG_TOPOLOGY_CLONE), true},
        Outcome{"Internal", topology(p::DISPLAYCONFIG_TOPOLOGY_INTERNAL), false},
        Outcome{"Extend", topology(p::DISPLAYCONFIG_TOPOLOGY_EXTEND), false},
        Outcome{"External", topology(p::DISPLAYCONFIG_TOPOLOGY_EXTERNAL), false},
        Outcome{"CloneAndExtendBits", topology(p::DISPLAYCONFIG_TOPOLOGY_CLONE | p::DISPLAYCONFIG_TOPOLOGY_EXTEND),
                false},
        Outcome{"FailsAfterWritingClone", failing_query(sim::kErrorGenFailure, true), false},
        Outcome{"FailsWithoutWriting", failing_query(sim::kErrorGenFailure, false), false},
        // The configuration changed after the size query: the arrays no
        // longer suffice.
        Outcome{"ArraysTooSmallForAChangedConfiguration",
                [](sim::World &w) {
                    w.devices.config.topology = p::DISPLAYCONFIG_TOPOLOGY_CLONE;
                    w.devices.config.query_paths = 2;
                },
                false},
        // A failed size query is not detected; the topology query decides.
        Outcome{"SizeQueryFailsAfterWritingTheCounts",
                [](sim::World &w) {
                    w.devices.config.topology = p::DISPLAYCONFIG_TOPOLOGY_CLONE;
                    w.inject("GetDisplayConfigBufferSizes", Fault::fails_after_writing);
                },
                true},
        Outcome{"SizeQueryFailsWritingNothing",
                [](sim::World &w) {
                    auto &c = w.devices.config;
                    c.topology = p::DISPLAYCONFIG_TOPOLOGY_CLONE;
                    c.sizes_status = sim::kErrorGenFailure;
                    c.query_paths = c.query_modes = 0;
                },
                true}),
    [](const ::testing::TestParamInfo<Outcome> &info) { return std::string(info.param.name); });

// ---- Calls ----------------------------------------------------------------

using TopologyTest = LibraryTest;

TEST_F(TopologyTest, SizesZeroFilledArraysByTheCountsAndPresetsInternal) {
    world.devices.config.paths = 2;
    world.devices.config.modes = 3;
    world.devices.config.topology = p::DISPLAYCONFIG_TOPOLOGY_CLONE;

    EXPECT_TRUE(clone());
    // The simulated query also records a violation for an array that is not
    // zero-filled or smaller than the counts it gave.
    EXPECT_EQ(world.log(), (Lines{"GetDisplayConfigBufferSizes(0x04, paths=0, modes=0)", "AllocateMemory(144)",
                                  "AllocateMemory(192)",
                                  "QueryDisplayConfig(0x04, 2, paths[144 bytes], 3, modes[192 bytes], topology=1)",
                                  "ReleaseMemory(144 bytes)", "ReleaseMemory(192 bytes)"}));
}

// The simulated heap, like some C runtimes, gives null for a zero-byte
// request: an empty array is taken as a one-byte block instead, so the
// query is still made.
TEST_F(TopologyTest, ZeroCountsStillQueryWithEmptyArrays) {
    world.devices.config.paths = 0;
    world.devices.config.modes = 0;
    world.devices.config.topology = p::DISPLAYCONFIG_TOPOLOGY_CLONE;

    EXPECT_TRUE(clone());
    EXPECT_EQ(world.log(), (Lines{"GetDisplayConfigBufferSizes(0x04, paths=0, modes=0)", "AllocateMemory(1)",
                                  "AllocateMemory(1)",
                                  "QueryDisplayConfig(0x04, 0, paths[1 bytes], 0, modes[1 bytes], topology=1)",
                                  "ReleaseMemory(1 bytes)", "ReleaseMemory(1 bytes)"}));
}

// An array that cannot be had ends the check with false, before the query;
// an array already taken is released (the fixture fails on a leak).
TEST_F(TopologyTest, AnArrayThatCannotBeHadGivesFalseWithoutAQuery) {
    world.devices.config.topology = p::DISPLAYCONFIG_TOPOLOGY_CLONE;
    for (int array : {0, 1}) {
        SCOPED_TRACE(array == 0 ? "path array" : "mode array");
        world.clear_log();
        world.inject("AllocateMemory", Fault::fails, 1, array);
        EXPECT_FALSE(clone());
        EXPECT_EQ(world.log("AllocateMemory").size(), static_cast<std::size_t>(array + 1));
        EXPECT_EQ(world.log("ReleaseMemory").size(), static_cast<std::size_t>(array));
        EXPECT_TRUE(world.log("QueryDisplayConfig").empty());
        EXPECT_EQ(world.live_blocks(), 0u);
    }
    // The next call, with memory to be had, works again.
    EXPECT_TRUE(clone());
}

// Nothing is cached: every call asks the platform afresh.
TEST_F(TopologyTest, EveryCallAsksAfresh) {
    world.devices.config.topology = p::DISPLAYCONFIG_TOPOLOGY_CLONE;
    EXPECT_TRUE(clone());
    world.devices.config.topology = p::DISPLAYCONFIG_TOPOLOGY_EXTEND;
    EXPECT_FALSE(clone());
    EXPECT_EQ(world.log("GetDisplayConfigBufferSizes").size(), 2u);
    EXPECT_EQ(world.log("QueryDisplayConfig").size(), 2u);
}

}  // namespace
}  // namespace vcpb::testing
