// Bad input at the boundary: what a careless or hostile host can pass, the
// states in which it can call, and callbacks that call back in. Nothing may
// hurt the host: no read or write outside a buffer (the asan preset runs
// these too), no handle used after release, nothing leaked, and a selection
// in force survives a call it does not concern.
//
// Covered where the behaviour lives, and not repeated here: null, 260-unit
// and unterminated executable names (profile_table_test), unhooking twice
// and a failed installation (watcher_test), every choice of physical index
// (selection_test). The fuzz targets under fuzz/ run all of it at random.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/utf.h"
#include "feature_exports.h"
#include "fixture.h"

namespace vcpb::testing {
namespace {

// What the host's callback does inside a notification (see the last test).
std::function<void(const vcpb_wchar_t *)> g_reentry;

class BadInputTest : public LibraryTest {
   protected:
    void TearDown() override {
        g_reentry = nullptr;
        LibraryTest::TearDown();
    }
    sim::Desktop *desk_ = nullptr;  // the current case's
    sim::Process *editor_ = nullptr;
};

const char16_t *kDisplay1 = u"\\\\.\\DISPLAY1";

// Operations that take a physical monitor handle.
const std::set<std::string> kMonitorOperations = {
    "SetVCPFeature",          "GetVCPFeatureAndVCPFeatureReply", "SetMonitorBrightness",
    "SetMonitorContrast",     "SetMonitorRedGreenOrBlueGain",    "GetMonitorBrightness",
    "GetMonitorContrast",     "GetMonitorRedGreenOrBlueGain",    "GetCapabilitiesStringLength",
    "CapabilitiesRequestAndCapabilitiesReply", "DestroyPhysicalMonitors",
};

std::vector<std::string> monitor_calls(const sim::World &world) {
    std::vector<std::string> out;
    for (const auto &c : world.calls())
        if (kMonitorOperations.count(c.operation)) out.push_back(c.text);
    return out;
}

// A name of `units` non-null units with no terminator, in a heap block of
// exactly that size: reading one unit too far is an ASan error.
std::vector<char16_t> unterminated(std::size_t units) { return std::vector<char16_t>(units, u'A'); }

// ---- Every export without a selection ----------------------------------

int32_t VCPB_STDCALL count_calls(const vcpb_wchar_t *) { return 1; }

// The exports that need no selection, each called once with ordinary
// arguments; the feature exports come from feature_exports.h. init_MCCS
// comes last: with a monitor found earlier and not released it selects.
const std::vector<std::pair<std::string, std::function<void()>>> &other_exports() {
    static const std::vector<std::pair<std::string, std::function<void()>>> rows = {
        {"FreePhysicalMonitor", [] { FreePhysicalMonitor(); }},
        {"Ovri_get_Monitor_index", [] { Ovri_get_Monitor_index(); }},
        {"init_AppSync", [] { init_AppSync(); }},
        {"ovri_set_app_string", [] { ovri_set_app_string(u"app.exe", 4, 0); }},
        {"ovri_delete_AppfromList", [] { ovri_delete_AppfromList(u"app.exe"); }},
        {"print_App_list", [] { print_App_list(); }},
        {"ovri_init_windows_evenet_hook", [] { ovri_init_windows_evenet_hook(2); }},
        {"ovri_unhook_windows_event", [] { ovri_unhook_windows_event(); }},
        {"PJT_SetCallback", [] { PJT_SetCallback(count_calls); }},
        {"PJT_SetAppNameCallback", [] { PJT_SetAppNameCallback(); }},
        {"ovri_query_projector_model_name", [] { ovri_query_projector_model_name(); }},
        {"GetCurrentDisplayConfig", [] { GetCurrentDisplayConfig(); }},
        {"init_MCCS", [] { init_MCCS(0, u"\\\\.\\NO-SUCH-DISPLAY", 0, 0); }},
    };
    return rows;
}

TEST_F(BadInputTest, EveryExportHasARowHere) {
    std::set<std::string> listed;
#define VCPB_EXPORT(c_name, windows_name, arg_count, convention, result_kind) listed.insert(#c_name);
#define VCPB_ALIAS(c_name, target)
#include "exports/export_list.h"
#undef VCPB_EXPORT
#undef VCPB_ALIAS
    std::set<std::string> here;
    for (const auto &f : feature_exports()) EXPECT_TRUE(here.insert(f.name).second) << f.name;
    for (const auto &[name, call] : other_exports()) EXPECT_TRUE(here.insert(name).second) << name;
    EXPECT_EQ(here, listed);
    EXPECT_EQ(listed.size(), 83u);
}

TEST_F(BadInputTest, EveryExportWithoutASelectionLeavesTheMonitorsAlone) {
    display(1, 2);
    const std::pair<const char *, std::function<void()>> states[] = {
        {"before any selection", [] {}},
        {"after a selection that found no monitor", [] { EXPECT_FALSE(init_MCCS(0, u"\\\\.\\DISPLAY2", 0, 0)); }},
        {"after a selection whose monitors were not obtained",
         [this] {
             world.inject("GetPhysicalMonitorsFromHMONITOR", Fault::fails_after_writing, 1);
             EXPECT_FALSE(init_MCCS(0, kDisplay1, 0, 0));
         }},
        {"after release",
         [] {
             ASSERT_TRUE(init_MCCS(0, kDisplay1, 0, 0));
             FreePhysicalMonitor();
         }},
    };
    for (const auto &[state_name, arrange] : states) {
        SCOPED_TRACE(state_name);
        reset_library_state();
        arrange();
        for (const auto &f : feature_exports()) {
            SCOPED_TRACE(f.name);
            world.clear_log();
            constexpr vcpb_dword kUntouched = 0xC0FFEE;
            vcpb_dword cells[3] = {kUntouched, kUntouched, kUntouched};
            EXPECT_EQ(f.call(0xE0, 1, cells), 0);
            EXPECT_EQ(world.log(), Lines{}) << "no platform call without a selection";
            EXPECT_EQ(cells[0] + cells[1] + cells[2], 3 * kUntouched);
        }
        for (const auto &[name, call] : other_exports()) {
            SCOPED_TRACE(name);
            world.clear_log();
            call();
            EXPECT_EQ(monitor_calls(world), Lines{});
        }
        ovri_unhook_windows_event();
        FreePhysicalMonitor();
        EXPECT_EQ(world.violations(), Lines{});
    }
}

// The readers hand the platform's values to the host's cells only with a
// selection; without one, even null cells are never written.
TEST_F(BadInputTest, NullCellsWithoutASelectionAreNeverWritten) {
    for (const auto &f : feature_exports()) {
        SCOPED_TRACE(f.name);
        using Shape = FeatureExport::Shape;
        int32_t result = -1;
        switch (f.shape) {
            case Shape::two_cells: result = f.two(nullptr, nullptr); break;
            case Shape::three_cells: result = f.three(nullptr, nullptr, nullptr); break;
            case Shape::code_two_cells: result = f.code_two(0xE0, nullptr, nullptr); break;
            default: continue;
        }
        EXPECT_EQ(result, 0);
    }
    EXPECT_TRUE(world.calls().empty());
}

// ---- Bad arguments while a selection is in force ------------------------

struct BadCall {
    const char *what;
    std::function<void(sim::World &)> call;  // makes the bad call(s) and checks their own results
    bool selection_survives;                 // the first physical monitor of DISPLAY1 is still the target
};

TEST_F(BadInputTest, BadArgumentsHurtNothing) {
    const std::u16string too_long_device(255, u'A');
    const std::u16string longest_device(254, u'A');
    const BadCall cases[] = {
        {"null device name",
         [](sim::World &w) {
             EXPECT_FALSE(init_MCCS(1, nullptr, 0, 0));
             EXPECT_EQ(w.log(), Lines{});
         },
         true},
        {"device name one character too long",
         [&](sim::World &w) {
             EXPECT_FALSE(init_MCCS(1, too_long_device.c_str(), 0, 0));
             EXPECT_EQ(w.log(), Lines{});
         },
         true},
        {"device name with no terminator within its 255 units",
         [](sim::World &w) {
             auto name = unterminated(255);
             EXPECT_FALSE(init_MCCS(1, name.data(), 0, 0));
             EXPECT_EQ(w.log(), Lines{});
         },
         true},
        // The longest name that fits is taken; it matches nothing, so the
        // monitor found before is obtained again (no release came between).
        {"longest device name that fits",
         [&](sim::World &) { EXPECT_TRUE(init_MCCS(1, longest_device.c_str(), 0, 0)); }, true},
        {"physical index just past the array",
         [](sim::World &) { EXPECT_TRUE(init_MCCS(1, kDisplay1, 1, 2)); }, true},
        {"physical index far outside the array",
         [](sim::World &) {
             EXPECT_TRUE(init_MCCS(1, kDisplay1, 1, INT32_MIN));
             EXPECT_TRUE(init_MCCS(1, kDisplay1, 1, INT32_MAX));
         },
         true},
        {"release twice",
         [](sim::World &w) {
             FreePhysicalMonitor();
             w.clear_log();
             FreePhysicalMonitor();
             EXPECT_EQ(w.log(), Lines{});
         },
         false},
        {"generic code with high bits set",
         [](sim::World &w) {
             EXPECT_EQ(Projector_SET_VCP_code(0xFFFFFF10, 7), 1);
             EXPECT_EQ(w.log(), Lines{"SetVCPFeature(PM1, 0x10, 7)"});
         },
         true},
        {"capabilities length far beyond any reply",
         [](sim::World &w) {
             w.display(0).monitor(0).reported_capabilities_length = 1u << 20;
             w.display(0).monitor(0).capabilities_terminated = false;
             EXPECT_TRUE(Projector_Get_VCP_Support_List());
         },
         true},
        {"capabilities heap refuses the reported length",
         [](sim::World &w) {
             w.display(0).monitor(0).reported_capabilities_length = 0xFFFFFFFF;
             w.inject("AllocateMemory", Fault::fails, 1);
             EXPECT_FALSE(Projector_Get_VCP_Support_List());
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim::World w;
        reset_library_state();
        w.addDisplay(kDisplay1).physical(2);
        ASSERT_TRUE(init_MCCS(0, kDisplay1, 0, 0));
        w.clear_log();

        c.call(w);
        EXPECT_EQ(w.violations(), Lines{});
        w.clear_faults();
        EXPECT_EQ(Projector_Set_DisplayMode(3), c.selection_survives ? 1 : 0);
        if (c.selection_survives) {
            EXPECT_EQ(w.display(0).monitor(0).vcp.at(0xE0).current, 3u);
        }
        FreePhysicalMonitor();
        EXPECT_EQ(w.check_clean(), Lines{});
    }
}

// ---- Callbacks that re-enter the library ---------------------------------

// The host's callback runs g_reentry once per notification (a call it makes
// that calls it back finds it busy).
Lines g_callback_heard;
bool g_in_callback = false;

int32_t VCPB_STDCALL reentering_callback(const vcpb_wchar_t *name) {
    g_callback_heard.push_back(name ? vcpb::utf::to_utf8(name) : "null");
    if (g_in_callback || !g_reentry) return 5;
    g_in_callback = true;
    g_reentry(name);
    g_in_callback = false;
    return 5;
}

struct Reentry {
    const char *what;
    std::function<void(const vcpb_wchar_t *)> during;  // inside the callback of the first switch to game.exe
    Lines writes;                                       // display-mode writes of that switch, then of editor.exe's
    Lines heard;                                        // every name the callback was given
};

// The table holds game.exe (mode 4), the default display mode is 1; the host
// switches to game.exe, then to editor.exe, which has no entry.
TEST_F(BadInputTest, CallbacksThatReenterTheLibraryHurtNothing) {
    auto wrote = [](int mode) { return "SetVCPFeature(PM1, 0xE0, " + std::to_string(mode) + ")"; };
    const Reentry cases[] = {
        {"deletes the entry it was told of, with the pointer it was given",
         [](const vcpb_wchar_t *name) { EXPECT_TRUE(ovri_delete_AppfromList(name)); },
         {wrote(4)}, {"game.exe"}},  // the table is empty for editor.exe
        {"stores the name it was given again",
         [](const vcpb_wchar_t *name) { EXPECT_TRUE(ovri_set_app_string(name, 6, 0)); },
         {wrote(4), wrote(1)}, {"game.exe"}},
        {"empties the table and releases the selection: the default write finds no monitor",
         [](const vcpb_wchar_t *) {
             init_AppSync();
             FreePhysicalMonitor();
         },
         {wrote(4)}, {"game.exe"}},
        {"removes the watcher",
         [](const vcpb_wchar_t *) { EXPECT_NE(ovri_unhook_windows_event(), 0); },
         {wrote(4)}, {"game.exe"}},
        {"installs the watcher again",
         [](const vcpb_wchar_t *) { EXPECT_TRUE(ovri_init_windows_evenet_hook(2)); },
         {wrote(4), wrote(2)}, {"game.exe"}},
        {"removes itself", [](const vcpb_wchar_t *) { PJT_SetCallback(nullptr); }, {wrote(4), wrote(1)},
         {"game.exe"}},
        {"asks for the name again",
         [](const vcpb_wchar_t *) { EXPECT_EQ(PJT_SetAppNameCallback(), 5); },
         {wrote(4), wrote(1)}, {"game.exe", "game.exe"}},
        // As if the host pumped its messages inside the callback: the nested
        // notification runs whole, and the outer one then sees its flag.
        {"lets a nested notification run",
         [this](const vcpb_wchar_t *) { desk_->switch_to(*editor_); },
         {wrote(4), wrote(1), wrote(1), wrote(1)}, {"game.exe"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim::World w;
        reset_library_state();
        w.addDisplay(kDisplay1);
        ASSERT_TRUE(init_MCCS(0, kDisplay1, 0, 0));
        desk_ = &w.desktop;
        auto &game = w.desktop.add_application(u"C:\\Games\\game.exe");
        editor_ = &w.desktop.add_application(u"C:\\Tools\\editor.exe");
        ovri_set_app_string(u"game.exe", 4, 0);
        ASSERT_TRUE(ovri_init_windows_evenet_hook(1));
        PJT_SetCallback(reentering_callback);
        g_callback_heard.clear();
        g_reentry = c.during;
        w.clear_log();

        w.desktop.switch_to(game);
        g_reentry = nullptr;
        w.desktop.switch_to(*editor_);

        EXPECT_EQ(w.log("SetVCPFeature"), c.writes);
        EXPECT_EQ(g_callback_heard, c.heard);
        EXPECT_EQ(w.violations(), Lines{});
        EXPECT_EQ(w.desktop.open_process_handles(), 0u);
        EXPECT_LE(w.desktop.installed_hooks().size(), 1u);
        ovri_unhook_windows_event();
        FreePhysicalMonitor();
        EXPECT_EQ(w.check_clean(), Lines{});
    }
}

}  // namespace
}  // namespace vcpb::testing
