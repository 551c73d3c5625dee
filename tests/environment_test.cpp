// The two environment queries beside the rest of the library: they touch no
// library state and no monitor, and the simulated world's C interface can
// script what they see.
#include <cstring>
#include <set>
#include <vector>

#include "fixture.h"
#include "vcpbsim.h"

namespace vcpb::testing {
namespace {

namespace p = vcpb::platform;

// A monitor's device id, whose second part names the model. The C interface test below shows that
// the model query accepts OVX2401 and passes over ABC0001.
constexpr char16_t kMakerId[] = u"MONITOR\\OVX2401\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001";

// Copies the whole state as raw bytes, so comparing two snapshots also catches a write to a field
// that no test names.
std::vector<unsigned char> bytes_of_state() {
    std::vector<unsigned char> bytes(sizeof(LibraryState));
    std::memcpy(bytes.data(), &state(), bytes.size());
    return bytes;
}

using EnvironmentTest = LibraryTest;

TEST_F(EnvironmentTest, QueriesLeaveTheLibraryStateAndTheMonitorsAlone) {
    select_one(2);
    auto &s = state();
    // Values unlike those of a fresh state, so a query that merely reset these fields would change
    // the snapshot and be noticed.
    s.reading_current = 7;
    s.default_display_mode = 3;
    s.entry_count = 1;
    s.application_profile_table[0].executable_name[0] = u'a';
    world.devices.add_adapter().add_display(kMakerId);
    world.devices.config.topology = p::DISPLAYCONFIG_TOPOLOGY_CLONE;
    const auto before = bytes_of_state();

    EXPECT_TRUE(ovri_query_projector_model_name());
    EXPECT_TRUE(GetCurrentDisplayConfig());

    EXPECT_TRUE(bytes_of_state() == before);
    // An allow list rather than a list of forbidden calls: any monitor operation among the
    // recorded calls fails the test and is printed.
    const std::set<std::string> environment_operations{"EnumDisplayDevicesW", "GetDisplayConfigBufferSizes",
                                                       "QueryDisplayConfig", "AllocateMemory", "ReleaseMemory"};
    for (const auto &call : world.calls())
        EXPECT_TRUE(environment_operations.count(call.operation)) << call.text;
    // The selection still addresses its monitor.
    EXPECT_EQ(Projector_SET_Brightness(40), 1);
}

// The same two queries on a library where nothing has been selected: they must succeed and still
// leave every byte of the state as it was.
TEST_F(EnvironmentTest, QueriesNeedNoSelection) {
    world.devices.add_adapter().add_display(kMakerId);
    world.devices.config.topology = p::DISPLAYCONFIG_TOPOLOGY_CLONE;
    const auto before = bytes_of_state();
    EXPECT_TRUE(ovri_query_projector_model_name());
    EXPECT_TRUE(GetCurrentDisplayConfig());
    EXPECT_TRUE(bytes_of_state() == before);
}

// Not a LibraryTest: the C interface keeps a world of its own.
TEST(SimulatedWorldCInterface, ScriptsAdaptersDisplaysAndTopology) {
    // Reset at both ends because this world outlives the test. The library state is reset by hand,
    // since no fixture does it here.
    vcpbsim_reset();
    reset_library_state();

    // The result is the adapter's index. Giving DISPLAY1 again further down returns 0 once more,
    // so the display joins the existing adapter.
    EXPECT_EQ(vcpbsim_add_adapter_display("\\\\.\\DISPLAY1", 3, "MONITOR\\ABC0001\\{x}\\0001"), 0);
    EXPECT_EQ(vcpbsim_add_adapter_display("\\\\.\\DISPLAY2", 9, "MONITOR\\OVX2401\\{x}\\0002"), 1);
    // An OVX2401 display exists by now, but it was added with flags 9 and does not count; the one
    // added next with flags 1 does.
    EXPECT_FALSE(ovri_query_projector_model_name());
    EXPECT_EQ(vcpbsim_add_adapter_display("\\\\.\\DISPLAY1", 1, "MONITOR\\OVX2401\\{x}\\0003"), 0);
    EXPECT_TRUE(ovri_query_projector_model_name());
    // A null display id still adds the adapter, as index 2, whereas a null adapter name is refused
    // with -1.
    EXPECT_EQ(vcpbsim_add_adapter_display("\\\\.\\DISPLAY3", 3, nullptr), 2);
    EXPECT_EQ(vcpbsim_add_adapter_display(nullptr, 3, "MONITOR\\OVX2401"), -1);

    // False until a topology is scripted. The value 2 is the clone topology that the tests above
    // set by name.
    EXPECT_FALSE(GetCurrentDisplayConfig());
    vcpbsim_set_topology(2);
    EXPECT_TRUE(GetCurrentDisplayConfig());
    vcpbsim_fail("QueryDisplayConfig", 1);
    EXPECT_FALSE(GetCurrentDisplayConfig());

    ASSERT_GT(vcpbsim_log_size(), 0u);
    // 840 is the size of the wide DISPLAY_DEVICEW: two 4-byte fields (8), a 32-unit name (64) and
    // three 128-unit strings (768).
    EXPECT_STREQ(vcpbsim_log_line(0), "EnumDisplayDevicesW(null, 0, cb=840, 0)");
    EXPECT_EQ(vcpbsim_problem_count(), 0u);
    vcpbsim_reset();
}

}  // namespace
}  // namespace vcpb::testing
