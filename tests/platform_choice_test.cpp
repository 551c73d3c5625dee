// Which platform is in force, and what changing it does: the environment's
// choice, the table that refuses everything, the simulation's C interface
// taking over, and nothing the library holds crossing from one platform to
// another.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "exports/platform_choice.h"
#include "fixture.h"
#include "vcpbsim.h"

namespace vcpb::testing {
namespace {

namespace p = platform;

class EnvironmentVariable {
   public:
    explicit EnvironmentVariable(const char *value) {
        if (const char *old = std::getenv("VCPB_PLATFORM")) saved_ = old;
        if (value)
            setenv("VCPB_PLATFORM", value, 1);
        else
            unsetenv("VCPB_PLATFORM");
    }
    ~EnvironmentVariable() {
        if (saved_.empty())
            unsetenv("VCPB_PLATFORM");
        else
            setenv("VCPB_PLATFORM", saved_.c_str(), 1);
    }

   private:
    std::string saved_;
};

TEST(PlatformChoice, TheEnvironmentNamesThePlatformAndAnyOtherValueRefusesEverything) {
    struct Case {
        const char *value;
        const char *chosen;
    } cases[] = {
        {nullptr, "linux"},  // the machine's own platform
        {"", "linux"},
        {"linux", "linux"},
        {"Linux", "refused"},
        {"simulated", "simulated"},
        {"Simulated", "refused"},
        {"win32", "refused"},
        {"simulated ", "refused"},
    };
    for (const auto &c : cases) {
        EnvironmentVariable env(c.value);
        EXPECT_STREQ(p::default_platform().name, c.chosen) << (c.value ? c.value : "(unset)");
    }
}

// A mistyped VCPB_PLATFORM must fail like a platform that has nothing,
// never crash or reach some other platform.
TEST_F(LibraryTest, TheRefusingTableFailsEveryExportCleanly) {
    display(1).monitor(0).set_vcp(0x10, 5, 100);
    const p::Platform *refused = nullptr;
    {
        EnvironmentVariable env("no-such-platform");
        refused = &p::default_platform();
    }
    use_platform(*refused);

    vcpb_dword a = 7, b = 7, c = 7;
    EXPECT_FALSE(init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0));
    EXPECT_EQ(Projector_SET_Brightness(10), 0);
    EXPECT_EQ(Projector_GET_Brightness(&a, &b, &c), 0);
    EXPECT_EQ(Projector_Get_VCP_code(0x10, &a, &b), 0);
    EXPECT_FALSE(Projector_Get_VCP_Support_List());
    EXPECT_FALSE(ovri_init_windows_evenet_hook(1));
    EXPECT_EQ(ovri_unhook_windows_event(), 0);
    EXPECT_FALSE(ovri_query_projector_model_name());
    EXPECT_FALSE(GetCurrentDisplayConfig());
    FreePhysicalMonitor();
    EXPECT_TRUE(world.log().empty()) << "a call reached the simulated world";

    use_platform(p::simulated_platform);
    EXPECT_TRUE(init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0));
}

// The selection's handles, the found monitor and the hook go back to the
// platform that gave them before another is put in force.
TEST_F(LibraryTest, ChangingThePlatformReleasesWhatTheOldOneGave) {
    display(1, 2);
    ASSERT_TRUE(init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0));
    ASSERT_TRUE(ovri_init_windows_evenet_hook(1));
    world.clear_log();

    EnvironmentVariable env("none");
    use_platform(p::default_platform());
    EXPECT_EQ(world.log(), (Lines{"DestroyPhysicalMonitors(2, [PM1, PM2])", "ReleaseMemory(528 bytes)",
                                  "UnhookWinEvent(HOOK1)"}));
    EXPECT_EQ(state().found_monitor, nullptr);
    EXPECT_EQ(state().hook_handle, nullptr);

    // Back on the simulated platform, nothing of the first selection remains
    // to be released twice.
    use_platform(p::simulated_platform);
    world.clear_log();
    FreePhysicalMonitor();
    EXPECT_EQ(ovri_unhook_windows_event(), 0);
    EXPECT_TRUE(world.log().empty());
}

TEST_F(LibraryTest, PuttingTheTableInForceAgainChangesNothing) {
    display(1);
    ASSERT_TRUE(init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0));
    world.clear_log();
    use_platform(p::simulated_platform);
    EXPECT_TRUE(world.log().empty());
    EXPECT_EQ(Projector_SET_Brightness(3), 1);
}

// Not LibraryTests: the C interface keeps a world of its own.
TEST(SimulationCInterface, AnyCallPutsTheSimulatedPlatformInForce) {
    reset_library_state();
    EnvironmentVariable env("none");
    use_platform(p::default_platform());
    ASSERT_STRNE(p::in_force().name, "simulated");
    vcpbsim_log_size();
    EXPECT_STREQ(p::in_force().name, "simulated");
    vcpbsim_reset();
}

// A reset used to free the physical monitor array the library still
// pointed at, and keep the hook and the found monitor of the old world.
TEST(SimulationCInterface, ResetGivesBackWhatTheLibraryHoldsFromTheOldWorld) {
    reset_library_state();
    vcpbsim_reset();
    vcpbsim_add_display("\\\\.\\DISPLAY1", 2);
    ASSERT_TRUE(init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0));
    ASSERT_TRUE(ovri_init_windows_evenet_hook(1));

    vcpbsim_reset();
    EXPECT_EQ(state().physical_monitor_array, nullptr);
    EXPECT_EQ(state().found_monitor, nullptr);
    EXPECT_EQ(state().hook_handle, nullptr);

    // The new world sees only its own traffic, and nothing is left over.
    vcpbsim_add_display("\\\\.\\DISPLAY1", 1);
    ASSERT_TRUE(init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0));
    EXPECT_EQ(Projector_SET_Brightness(4), 1);
    FreePhysicalMonitor();
    EXPECT_EQ(vcpbsim_problem_count(), 0u);
    EXPECT_STREQ(vcpbsim_log_line(0), "EnumDisplayMonitors(null, null, callback, 0)");
    vcpbsim_reset();
}

// A host that put the simulation in force through the environment talks to
// a world before its first call of the C interface, which then brings a
// world of its own: what the library holds is given back to the first.
TEST(SimulationCInterface, WhatTheLibraryHoldsFromAnotherWorldGoesBackToIt) {
    reset_library_state();
    p::put_in_force(p::simulated_platform);
    {
        sim::World before;  // stands for the world the environment's choice reached
        before.addDisplay(u"\\\\.\\DISPLAY1");
        ASSERT_TRUE(init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0));
        ASSERT_TRUE(ovri_init_windows_evenet_hook(1));

        vcpbsim_add_display("\\\\.\\DISPLAY1", 1);
        EXPECT_EQ(before.check_clean(), Lines{}) << "the selection and the hook went back to the world that gave them";
        EXPECT_EQ(state().hook_handle, nullptr);
        EXPECT_EQ(state().found_monitor, nullptr);

        // The interface's world is the one the library talks to now.
        ASSERT_TRUE(init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0));
        ASSERT_TRUE(ovri_init_windows_evenet_hook(1));
        EXPECT_EQ(ovri_unhook_windows_event(), 1);
        FreePhysicalMonitor();
        EXPECT_EQ(vcpbsim_problem_count(), 0u);
        EXPECT_TRUE(before.log("UnhookWinEvent").size() == 1u);
    }
    vcpbsim_reset();
}

TEST(SimulationCInterface, FaultsAreTakenOnlyForOperationsThatCanFail) {
    reset_library_state();
    vcpbsim_reset();
    EXPECT_EQ(vcpbsim_fail("SetVCPFeature", 1), 0);
    EXPECT_EQ(vcpbsim_fail("SetVCPFeature", 0), 0);
    for (const char *name : {"SetVcpFeature", "", "CloseHandle", "ReleaseMemory", "init_MCCS"})
        EXPECT_EQ(vcpbsim_fail(name, 1), -1) << name;
    EXPECT_EQ(vcpbsim_fail(nullptr, 1), -1);

    std::size_t n = vcpbsim_operation_count();
    ASSERT_GT(n, 20u);
    EXPECT_STREQ(vcpbsim_operation_name(0), "EnumDisplayMonitors");
    EXPECT_EQ(vcpbsim_operation_name(n), nullptr);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(vcpbsim_fail(vcpbsim_operation_name(i), 0), 0);
    vcpbsim_reset();
}

TEST_F(LibraryTest, InjectingIntoAnUnknownOperationIsAnError) {
    EXPECT_THROW(world.inject("SetVCPFeatur", Fault::fails), std::invalid_argument);
    EXPECT_NO_THROW(world.inject("SetVCPFeature", Fault::fails, 1));
}

}  // namespace
}  // namespace vcpb::testing
