// The simulated world's own checks: the suite relies on them to catch
// leaked and misused handles, so they are tested against the seam directly.
#include "platform/backends.h"
#include "platform/platform.h"
#include "platform/simulated/world.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace vcpb::testing {
namespace {

namespace p = platform;
// The simulated backend's own operations, called directly.
const p::Platform &simulated = p::simulated_platform;
using sim::Lines;

// Obtains the physical monitors of the world's first display.
std::vector<p::PHYSICAL_MONITOR> obtain(sim::World &w) {
    // The count is asked for first because the second call fills an array the caller has sized.
    // The handles then belong to the test, which must destroy each of them before the world is
    // checked or they show up as leaks.
    p::HMONITOR monitor = w.display(0).handle;
    p::DWORD count = 0;
    EXPECT_NE(simulated.GetNumberOfPhysicalMonitorsFromHMONITOR(monitor, &count), 0);
    std::vector<p::PHYSICAL_MONITOR> pms(count);
    EXPECT_NE(simulated.GetPhysicalMonitorsFromHMONITOR(monitor, count, pms.data()), 0);
    return pms;
}

TEST(SimulatedWorld, CleanUseLeavesNothingToReport) {
    sim::World w;
    w.addDisplay(u"\\\\.\\DISPLAY1").physical(2);
    auto pms = obtain(w);
    EXPECT_NE(simulated.SetVCPFeature(pms[1].hPhysicalMonitor, 0x10, 5), 0);
    // Both handles go in one call, and the heap block is released on the next line, so the final
    // check finds no live handle, no live block and no misuse.
    simulated.DestroyPhysicalMonitors(2, pms.data());
    simulated.ReleaseMemory(simulated.AllocateMemory(16));
    EXPECT_EQ(w.check_clean(), Lines{});
}

TEST(SimulatedWorld, ReportsEveryKindOfMisuseWithTheCall) {
    sim::World w;
    w.addDisplay(u"\\\\.\\DISPLAY1").physical(2);
    auto pms = obtain(w);
    p::HANDLE first = pms[0].hPhysicalMonitor;
    // A copy of the first entry, so that the same handle can be passed to two destroy calls while
    // pms stays as it was obtained.
    p::PHYSICAL_MONITOR one = pms[0];
    simulated.DestroyPhysicalMonitors(1, &one);
    EXPECT_EQ(simulated.SetVCPFeature(first, 0x10, 5), 0);              // destroyed handle
    simulated.DestroyPhysicalMonitors(1, &one);                          // destroyed twice
    EXPECT_EQ(simulated.SetVCPFeature(reinterpret_cast<p::HANDLE>(0x1234), 0x10, 5), 0);  // never given
    void *block = simulated.AllocateMemory(8);
    (void)block;  // never released
    // Misuses come first, in the order of the calls that made them, and what is still live
    // follows: PM2, which nothing has destroyed yet, then the 8-byte block.
    Lines problems = w.check_clean();
    ASSERT_EQ(problems.size(), 5u);
    EXPECT_EQ(problems[0], "SetVCPFeature(PM1, 0x10, 5): handle PM1 was already destroyed");
    EXPECT_EQ(problems[1], "DestroyPhysicalMonitors(1, [PM1]): destroys PM1 a second time");
    EXPECT_NE(problems[2].find("never given"), std::string::npos);
    EXPECT_EQ(problems[3], "physical monitor handle PM2 of \\\\.\\DISPLAY1 #1 was never destroyed");
    EXPECT_EQ(problems[4], "heap block of 8 bytes was never released");
    // Clean up what is still live, for the leak checkers.
    p::PHYSICAL_MONITOR second = pms[1];
    simulated.DestroyPhysicalMonitors(1, &second);
    simulated.ReleaseMemory(block);
}

TEST(SimulatedWorld, FaultsApplyToTheGivenNumberOfCalls) {
    sim::World w;
    w.addDisplay(u"\\\\.\\DISPLAY1");
    auto pms = obtain(w);
    p::HANDLE h = pms[0].hPhysicalMonitor;
    // The count of 2 covers the next two calls, so the third gets through and returns 1.
    w.inject("SetVCPFeature", sim::Fault::fails, 2);
    EXPECT_EQ(simulated.SetVCPFeature(h, 0x10, 1), 0);
    EXPECT_EQ(simulated.SetVCPFeature(h, 0x10, 1), 0);
    EXPECT_EQ(simulated.SetVCPFeature(h, 0x10, 1), 1);
    // With no count given, the changed return value holds for both calls that follow.
    w.inject("SetVCPFeature", sim::Fault::returns_other_nonzero);
    EXPECT_EQ(simulated.SetVCPFeature(h, 0x10, 1), sim::kOtherNonzero);
    EXPECT_EQ(simulated.SetVCPFeature(h, 0x10, 1), sim::kOtherNonzero);
    simulated.DestroyPhysicalMonitors(1, pms.data());
    // Two calls from obtain, five SetVCPFeature and one DestroyPhysicalMonitors make 8. Failed
    // calls are logged too, while inject adds no entry.
    EXPECT_EQ(w.log().size(), 8u);
}

// The platform's brightness, contrast and gain operations and the code
// each stands for on the wire: the world holds one value per code, so
// whichever way a value is written, every way of reading that code sees it,
// and no other code changes.
struct NamedOperation {
    const char *name;
    uint8_t code;
    p::BOOL (*set)(p::HANDLE, p::DWORD);
    p::BOOL (*get)(p::HANDLE, p::DWORD *, p::DWORD *, p::DWORD *);
};

const NamedOperation kNamedOperations[] = {
    {"brightness", 0x10, simulated.SetMonitorBrightness, simulated.GetMonitorBrightness},
    {"contrast", 0x12, simulated.SetMonitorContrast, simulated.GetMonitorContrast},
    {"red gain", 0x16, [](p::HANDLE h, p::DWORD v) { return simulated.SetMonitorRedGreenOrBlueGain(h, p::MC_RED_GAIN, v); },
     [](p::HANDLE h, p::DWORD *a, p::DWORD *b, p::DWORD *c) {
         return simulated.GetMonitorRedGreenOrBlueGain(h, p::MC_RED_GAIN, a, b, c);
     }},
    {"green gain", 0x18,
     [](p::HANDLE h, p::DWORD v) { return simulated.SetMonitorRedGreenOrBlueGain(h, p::MC_GREEN_GAIN, v); },
     [](p::HANDLE h, p::DWORD *a, p::DWORD *b, p::DWORD *c) {
         return simulated.GetMonitorRedGreenOrBlueGain(h, p::MC_GREEN_GAIN, a, b, c);
     }},
    {"blue gain", 0x1A,
     [](p::HANDLE h, p::DWORD v) { return simulated.SetMonitorRedGreenOrBlueGain(h, p::MC_BLUE_GAIN, v); },
     [](p::HANDLE h, p::DWORD *a, p::DWORD *b, p::DWORD *c) {
         return simulated.GetMonitorRedGreenOrBlueGain(h, p::MC_BLUE_GAIN, a, b, c);
     }},
};

// Every code's current value, as the generic read gives it (absent when it
// does not answer).
std::map<uint8_t, p::DWORD> generic_values(p::HANDLE h) {
    std::map<uint8_t, p::DWORD> values;
    for (int code = 0; code < 256; ++code) {
        p::DWORD current = 0, maximum = 0;
        if (simulated.GetVCPFeatureAndVCPFeatureReply(h, static_cast<p::BYTE>(code), nullptr, &current, &maximum))
            values[static_cast<uint8_t>(code)] = current;
    }
    return values;
}

TEST(SimulatedWorld, EveryNamedOperationReadsAndWritesTheCellOfItsCode) {
    for (const auto &op : kNamedOperations) {
        SCOPED_TRACE(op.name);
        sim::World w;
        auto &pm = w.addDisplay(u"\\\\.\\DISPLAY1").monitor(0);
        pm.set_vcp(0x62, 9, 100);
        pm.set_vcp(op.code, 40, 90, 3);
        auto pms = obtain(w);
        p::HANDLE h = pms[0].hPhysicalMonitor;
        p::DWORD minimum = 0, current = 0, maximum = 0;

        // What is in the cell, the named reader reads, with the cell's range.
        ASSERT_EQ(op.get(h, &minimum, &current, &maximum), 1);
        EXPECT_EQ((std::array<p::DWORD, 3>{minimum, current, maximum}), (std::array<p::DWORD, 3>{3, 40, 90}));

        // A named write is a write of the code: the generic reader sees it,
        // and only that code changed.
        auto before = generic_values(h);
        ASSERT_EQ(op.set(h, 61), 1);
        auto after = generic_values(h);
        before[op.code] = 61;
        EXPECT_EQ(after, before);
        ASSERT_EQ(simulated.GetVCPFeatureAndVCPFeatureReply(h, op.code, nullptr, &current, &maximum), 1);
        EXPECT_EQ((std::pair{current, maximum}), (std::pair<p::DWORD, p::DWORD>{61, 90}));

        // A generic write is a write of the named feature.
        ASSERT_EQ(simulated.SetVCPFeature(h, op.code, 17), 1);
        ASSERT_EQ(op.get(h, &minimum, &current, &maximum), 1);
        EXPECT_EQ((std::array<p::DWORD, 3>{minimum, current, maximum}), (std::array<p::DWORD, 3>{3, 17, 90}));

        // A monitor that does not answer the code does not answer it by name
        // either; a write by name makes it answer both ways, as a generic
        // write does.
        pm.vcp.erase(op.code);
        EXPECT_EQ(op.get(h, &minimum, &current, &maximum), 0);
        ASSERT_EQ(op.set(h, 5), 1);
        ASSERT_EQ(simulated.GetVCPFeatureAndVCPFeatureReply(h, op.code, nullptr, &current, &maximum), 1);
        EXPECT_EQ(current, 5u);
        ASSERT_EQ(op.get(h, &minimum, &current, &maximum), 1);
        EXPECT_EQ(current, 5u);
        simulated.DestroyPhysicalMonitors(1, pms.data());
        EXPECT_EQ(w.check_clean(), Lines{});
    }
}

TEST(SimulatedWorld, AFreshMonitorAnswersItsNamedCodesBothWays) {
    sim::World w;
    w.addDisplay(u"\\\\.\\DISPLAY1");
    auto pms = obtain(w);
    p::HANDLE h = pms[0].hPhysicalMonitor;
    for (const auto &op : kNamedOperations) {
        SCOPED_TRACE(op.name);
        p::DWORD minimum = 0, current = 0, maximum = 0, generic_current = 0, generic_maximum = 0;
        ASSERT_EQ(op.get(h, &minimum, &current, &maximum), 1);
        ASSERT_EQ(simulated.GetVCPFeatureAndVCPFeatureReply(h, op.code, nullptr, &generic_current, &generic_maximum),
                  1);
        EXPECT_EQ((std::pair{current, maximum}), (std::pair{generic_current, generic_maximum}));
    }
    // A gain beyond blue has no code: refused, and nothing written.
    auto before = generic_values(h);
    EXPECT_EQ(simulated.SetMonitorRedGreenOrBlueGain(h, static_cast<p::MC_GAIN_TYPE>(3), 1), 0);
    EXPECT_EQ(generic_values(h), before);
    simulated.DestroyPhysicalMonitors(1, pms.data());
}

TEST(SimulatedWorld, NewestWorldIsActiveUntilItEnds) {
    sim::World outer;
    {
        sim::World inner;
        EXPECT_EQ(&sim::World::active(), &inner);
    }
    // The end of the inner scope destroys the newer world, and the one before it must become
    // active again.
    EXPECT_EQ(&sim::World::active(), &outer);
}

}  // namespace
}  // namespace vcpb::testing
