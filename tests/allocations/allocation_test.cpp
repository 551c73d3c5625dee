// Heap use of every export, and of the foreground notification.
//
// The library's own blocks go through the seam's AllocateMemory; only the
// selection (init_MCCS), the capabilities check and the topology check may
// take one, and the two checks give theirs back before they return. No
// export may use the global heap (operator new, malloc) at all.
//
// This binary links the library with the minimal backend, which
// allocates nothing while an export runs except the one malloc block behind
// each AllocateMemory: every other allocation counted inside a call is the
// library's own. Global allocations are counted by replacing operator new
// and by wrapping the C allocator at link time (see CMakeLists.txt); both
// count only while `g_counting` is set, that is around the export under
// test.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <new>
#include <set>
#include <string>

#include "platform/minimal/minimal.h"
#include "state.h"
#include "vcpbridge.h"

extern "C" {
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void *__real_realloc(void *block, std::size_t size);
}

namespace {

bool g_counting = false;
std::size_t g_global_allocations = 0;

void *counted(void *block) {
    if (g_counting) ++g_global_allocations;
    return block;
}

// Straight to the C allocator, past the wrapper, so that each allocation
// is counted once.
void *allocate(std::size_t size) { return __real_malloc(size ? size : 1); }

void *allocate_or_throw(std::size_t size) {
    void *block = allocate(size);
    if (!block) throw std::bad_alloc();
    return block;
}

void *allocate_aligned_or_throw(std::size_t size, std::align_val_t alignment) {
    auto a = static_cast<std::size_t>(alignment);
    void *block = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (!block) throw std::bad_alloc();
    return block;
}

// Every block above comes from the C allocator, so the replaced operator
// delete gives it back with free. Not inlined: GCC, inlining free into a
// delete-expression at -O3, would take it for a mismatch with the
// new-expression (-Wmismatched-new-delete), not seeing that operator new is
// ours and mallocs too.
[[gnu::noinline]] void release(void *block) noexcept { std::free(block); }

}  // namespace

// ---- The global heap, counted ----

extern "C" {
void *__wrap_malloc(std::size_t size) { return counted(__real_malloc(size)); }
void *__wrap_calloc(std::size_t count, std::size_t size) { return counted(__real_calloc(count, size)); }
void *__wrap_realloc(void *block, std::size_t size) { return counted(__real_realloc(block, size)); }
}

void *operator new(std::size_t size) { return counted(allocate_or_throw(size)); }
void *operator new[](std::size_t size) { return counted(allocate_or_throw(size)); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return counted(allocate(size)); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return counted(allocate(size)); }
void *operator new(std::size_t size, std::align_val_t a) { return counted(allocate_aligned_or_throw(size, a)); }
void *operator new[](std::size_t size, std::align_val_t a) { return counted(allocate_aligned_or_throw(size, a)); }
void *operator new(std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    try {
        return counted(allocate_aligned_or_throw(size, a));
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t &t) noexcept {
    return operator new(size, a, t);
}
void operator delete(void *block) noexcept { release(block); }
void operator delete[](void *block) noexcept { release(block); }
void operator delete(void *block, std::size_t) noexcept { release(block); }
void operator delete[](void *block, std::size_t) noexcept { release(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { release(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { release(block); }
void operator delete(void *block, std::align_val_t) noexcept { release(block); }
void operator delete[](void *block, std::align_val_t) noexcept { release(block); }
void operator delete(void *block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void *block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept { release(block); }
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept { release(block); }

namespace vcpb::testing {
namespace {

namespace minimal = vcpb::minimal;

int32_t VCPB_STDCALL host_callback(const vcpb_wchar_t *) { return 1; }
// A host that empties its table when told of a match.
int32_t VCPB_STDCALL emptying_callback(const vcpb_wchar_t *) {
    init_AppSync();
    return 0;
}

// What an export may do with the heap.
enum class Heap {
    none,       // nothing at all
    per_call,   // seam blocks, all released before it returns
    selection,  // seam blocks; afterwards exactly the physical monitor array is held
};

struct ExportCall {
    const char *name;  // the export's name, or "notification: ..." for the watcher
    Heap heap;
    // Calls it once; true when it took its main path (a heap count of a path
    // that ends early would prove little).
    bool (*call)();
    void (*prepare)() = nullptr;  // after the common set-up, before counting
};

void PrintTo(const ExportCall &c, std::ostream *os) { *os << c.name; }

vcpb_dword g_a, g_b, g_c;

constexpr vcpb_dword FOREGROUND = platform::EVENT_SYSTEM_FOREGROUND;
constexpr vcpb_dword MINIMIZEEND = platform::EVENT_SYSTEM_MINIMIZEEND;
constexpr vcpb_dword kUnwritten = 0xDEAD;

// Delivers the event; true when VCP 0xE0 then holds `mode`.
bool notified(vcpb_dword event, vcpb_dword mode) {
    minimal::deliver(event);
    return minimal::world().vcp[0xE0].current == mode;
}

// clang-format off
const ExportCall kCalls[] = {
    {"init_MCCS", Heap::selection, [] { return init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0); }},
    {"FreePhysicalMonitor", Heap::none, [] { FreePhysicalMonitor(); return true; }},
    {"Ovri_get_Monitor_index", Heap::none, [] { return Ovri_get_Monitor_index() == 0; }},
    {"Projector_SET_Brightness", Heap::none, [] { return Projector_SET_Brightness(1) == 1; }},
    {"Projector_SET_Contrast", Heap::none, [] { return Projector_SET_Contrast(1) == 1; }},
    {"Projector_SET_Rgain", Heap::none, [] { return Projector_SET_Rgain(1) == 1; }},
    {"Projector_SET_Ggain", Heap::none, [] { return Projector_SET_Ggain(1) == 1; }},
    {"Projector_SET_Bgain", Heap::none, [] { return Projector_SET_Bgain(1) == 1; }},
    {"Projector_SET_Saturation", Heap::none, [] { return Projector_SET_Saturation(1) == 1; }},
    {"Projector_SET_Sat_R", Heap::none, [] { return Projector_SET_Sat_R(1) == 1; }},
    {"Projector_SET_Sat_G", Heap::none, [] { return Projector_SET_Sat_G(1) == 1; }},
    {"Projector_SET_Sat_B", Heap::none, [] { return Projector_SET_Sat_B(1) == 1; }},
    {"Projector_SET_Sat_C", Heap::none, [] { return Projector_SET_Sat_C(1) == 1; }},
    {"Projector_SET_Sat_Y", Heap::none, [] { return Projector_SET_Sat_Y(1) == 1; }},
    {"Projector_SET_Sat_M", Heap::none, [] { return Projector_SET_Sat_M(1) == 1; }},
    {"Projector_SET_Hue_R", Heap::none, [] { return Projector_SET_Hue_R(1) == 1; }},
    {"Projector_SET_Hue_G", Heap::none, [] { return Projector_SET_Hue_G(1) == 1; }},
    {"Projector_SET_Hue_B", Heap::none, [] { return Projector_SET_Hue_B(1) == 1; }},
    {"Projector_SET_Hue_C", Heap::none, [] { return Projector_SET_Hue_C(1) == 1; }},
    {"Projector_SET_Hue_Y", Heap::none, [] { return Projector_SET_Hue_Y(1) == 1; }},
    {"Projector_SET_Hue_M", Heap::none, [] { return Projector_SET_Hue_M(1) == 1; }},
    {"Projector_SET_SPK_Volume", Heap::none, [] { return Projector_SET_SPK_Volume(1) == 1; }},
    {"Projector_Set_PowerModeControl", Heap::none, [] { return Projector_Set_PowerModeControl(1) == 1; }},
    {"Projector_Set_DisplayMode", Heap::none, [] { return Projector_Set_DisplayMode(1) == 1; }},
    {"Projector_Set_Ambitrack", Heap::none, [] { return Projector_Set_Ambitrack(1) == 1; }},
    {"Projector_Set_Nightveil", Heap::none, [] { return Projector_Set_Nightveil(1) == 1; }},
    {"Projector_Set_ColorProfile", Heap::none, [] { return Projector_Set_ColorProfile(1) == 1; }},
    {"Projector_Set_Gamma", Heap::none, [] { return Projector_Set_Gamma(1) == 1; }},
    {"Projector_Set_ECO", Heap::none, [] { return Projector_Set_ECO(1) == 1; }},
    {"Projector_Set_3D_function", Heap::none, [] { return Projector_Set_3D_function(1) == 1; }},
    {"Projector_Set_3D_format", Heap::none, [] { return Projector_Set_3D_format(1) == 1; }},
    {"Projector_Set_3D_Invert", Heap::none, [] { return Projector_Set_3D_Invert() == 1; }},
    {"Projector_Set_Source_input", Heap::none, [] { return Projector_Set_Source_input(1) == 1; }},
    {"Projector_SET_VCP_code", Heap::none, [] { return Projector_SET_VCP_code(0x10, 1) == 1; }},
    {"Projector_GET_Brightness", Heap::none, [] { return Projector_GET_Brightness(&g_a, &g_b, &g_c) == 1; }},
    {"Projector_GET_Contrast", Heap::none, [] { return Projector_GET_Contrast(&g_a, &g_b, &g_c) == 1; }},
    {"Projector_GET_Rgain", Heap::none, [] { return Projector_GET_Rgain(&g_a, &g_b, &g_c) == 1; }},
    {"Projector_GET_Ggain", Heap::none, [] { return Projector_GET_Ggain(&g_a, &g_b, &g_c) == 1; }},
    {"Projector_GET_Bgain", Heap::none, [] { return Projector_GET_Bgain(&g_a, &g_b, &g_c) == 1; }},
    {"Projector_GET_Saturation", Heap::none, [] { return Projector_GET_Saturation(&g_a, &g_b) == 1; }},
    {"Projector_GET_SPK_Volume", Heap::none, [] { return Projector_GET_SPK_Volume(&g_a, &g_b) == 1; }},
    {"Projector_GET_Sat_R", Heap::none, [] { return Projector_GET_Sat_R(&g_a, &g_b) == 1; }},
    {"Projector_GET_Sat_G", Heap::none, [] { return Projector_GET_Sat_G(&g_a, &g_b) == 1; }},
    {"Projector_GET_Sat_B", Heap::none, [] { return Projector_GET_Sat_B(&g_a, &g_b) == 1; }},
    {"Projector_GET_Sat_C", Heap::none, [] { return Projector_GET_Sat_C(&g_a, &g_b) == 1; }},
    {"Projector_GET_Sat_Y", Heap::none, [] { return Projector_GET_Sat_Y(&g_a, &g_b) == 1; }},
    {"Projector_GET_Sat_M", Heap::none, [] { return Projector_GET_Sat_M(&g_a, &g_b) == 1; }},
    {"Projector_GET_Hue_R", Heap::none, [] { return Projector_GET_Hue_R(&g_a, &g_b) == 1; }},
    {"Projector_GET_Hue_G", Heap::none, [] { return Projector_GET_Hue_G(&g_a, &g_b) == 1; }},
    {"Projector_GET_Hue_B", Heap::none, [] { return Projector_GET_Hue_B(&g_a, &g_b) == 1; }},
    {"Projector_GET_Hue_C", Heap::none, [] { return Projector_GET_Hue_C(&g_a, &g_b) == 1; }},
    {"Projector_GET_Hue_Y", Heap::none, [] { return Projector_GET_Hue_Y(&g_a, &g_b) == 1; }},
    {"Projector_GET_Hue_M", Heap::none, [] { return Projector_GET_Hue_M(&g_a, &g_b) == 1; }},
    {"Projector_GET_PowerMode", Heap::none, [] { return Projector_GET_PowerMode(&g_a, &g_b) == 1; }},
    {"Projector_GET_DisplayMode", Heap::none, [] { return Projector_GET_DisplayMode(&g_a, &g_b) == 1; }},
    {"Projector_GET_Ambitrack", Heap::none, [] { return Projector_GET_Ambitrack(&g_a, &g_b) == 1; }},
    {"Projector_GET_Nightveil", Heap::none, [] { return Projector_GET_Nightveil(&g_a, &g_b) == 1; }},
    {"Projector_GET_ColorProfile", Heap::none, [] { return Projector_GET_ColorProfile(&g_a, &g_b) == 1; }},
    {"Projector_GET_Gamma", Heap::none, [] { return Projector_GET_Gamma(&g_a, &g_b) == 1; }},
    {"Projector_GET_ECO", Heap::none, [] { return Projector_GET_ECO(&g_a, &g_b) == 1; }},
    {"Projector_GET_3D_function", Heap::none, [] { return Projector_GET_3D_function(&g_a, &g_b) == 1; }},
    {"Projector_GET_3D_format", Heap::none, [] { return Projector_GET_3D_format(&g_a, &g_b) == 1; }},
    {"Projector_GET_3D_Invert", Heap::none, [] { return Projector_GET_3D_Invert(&g_a, &g_b) == 1; }},
    {"Projector_GET_SourceInput", Heap::none, [] { return Projector_GET_SourceInput(&g_a, &g_b) == 1; }},
    {"Projector_Query_SupportDisplayMode", Heap::none, [] { return Projector_Query_SupportDisplayMode(&g_a, &g_b) == 1; }},
    {"Projector_Query_SupportGamma", Heap::none, [] { return Projector_Query_SupportGamma(&g_a, &g_b) == 1; }},
    {"Projector_Query_Support3D_Function", Heap::none, [] { return Projector_Query_Support3D_Function(&g_a, &g_b) == 1; }},
    {"Projector_Query_SupportInputSource", Heap::none, [] { return Projector_Query_SupportInputSource(&g_a, &g_b) == 1; }},
    {"Projector_Query_Is_Projector_model", Heap::none, [] { return Projector_Query_Is_Projector_model(&g_a, &g_b) == 1; }},
    {"Projector_Query_Support_Lowdraw", Heap::none, [] { return Projector_Query_Support_Lowdraw(&g_a, &g_b) == 1; }},
    {"Projector_Get_VCP_code", Heap::none, [] { return Projector_Get_VCP_code(0xE0, &g_a, &g_b) == 1; }},
    {"Projector_Get_VCP_code_BCB", Heap::none, [] { return Projector_Get_VCP_code_BCB(0xE0, &g_a, &g_b) == 1; }},
    {"Projector_Get_VCP_Support_List", Heap::per_call, [] { return Projector_Get_VCP_Support_List(); }},
    {"init_AppSync", Heap::none, [] { init_AppSync(); return true; }},
    {"ovri_set_app_string", Heap::none, [] { return !ovri_set_app_string(u"new.exe", 4, 0); }},
    {"ovri_delete_AppfromList", Heap::none, [] { return ovri_delete_AppfromList(u"app2.exe"); }},
    {"print_App_list", Heap::none, [] { print_App_list(); return true; }},
    {"ovri_init_windows_evenet_hook", Heap::none, [] { return ovri_init_windows_evenet_hook(3); }},
    {"ovri_unhook_windows_event", Heap::none, [] { return ovri_unhook_windows_event() != 0; }},
    {"PJT_SetCallback", Heap::none, [] { PJT_SetCallback(&host_callback); return true; }},
    {"PJT_SetAppNameCallback", Heap::none, [] { return PJT_SetAppNameCallback() == 1; }},
    {"ovri_query_projector_model_name", Heap::none, [] { return ovri_query_projector_model_name(); }},
    {"GetCurrentDisplayConfig", Heap::per_call, [] { return GetCurrentDisplayConfig(); }},

    // The watcher's notification on each of its paths, from the mid-session
    // state of the fixture (entries app1.exe to app3.exe with modes 21 to
    // 23, default mode 7).
    {"notification: match", Heap::none, [] { return notified(FOREGROUND, 22); },
     [] { minimal::set_foreground_image(u"C:\\Apps\\APP2.EXE"); }},
    {"notification: no match", Heap::none, [] { return notified(FOREGROUND, 7); }},
    {"notification: minimize-end", Heap::none, [] { return notified(MINIMIZEEND, 7); }},
    {"notification: empty table", Heap::none, [] { return notified(FOREGROUND, kUnwritten); },
     [] { init_AppSync(); }},
    {"notification: process not opened", Heap::none, [] { return notified(FOREGROUND, 7); },
     [] { minimal::world().process_opens = false; }},
    {"notification: no foreground window", Heap::none, [] { return notified(FOREGROUND, kUnwritten); },
     [] { minimal::world().foreground_window = false; }},
    {"notification: other event", Heap::none, [] { return notified(0x000A, kUnwritten); }},
    {"notification: callback calls init_AppSync", Heap::none, [] { return notified(FOREGROUND, 7); },
     [] {
         minimal::set_foreground_image(u"C:\\Apps\\app1.exe");
         PJT_SetCallback(&emptying_callback);
     }},
};
// clang-format on

class HeapUse : public ::testing::TestWithParam<ExportCall> {
   protected:
    // A host in mid-session: a selection, a callback, the watcher installed,
    // three entries, and one foreground change already seen.
    void SetUp() override {
        reset_library_state();
        minimal::reset();
        ASSERT_TRUE(init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0));
        PJT_SetCallback(&host_callback);
        ovri_init_windows_evenet_hook(7);
        ovri_set_app_string(u"app1.exe", 21, 0);
        ovri_set_app_string(u"app2.exe", 22, 0);
        ovri_set_app_string(u"app3.exe", 23, 0);
        minimal::set_foreground_image(u"C:\\Windows\\explorer.exe");
        minimal::deliver(platform::EVENT_SYSTEM_FOREGROUND);
        minimal::world().vcp[0xE0].current = kUnwritten;
        if (GetParam().prepare) GetParam().prepare();
    }
    void TearDown() override {
        ovri_unhook_windows_event();
        FreePhysicalMonitor();
        EXPECT_EQ(minimal::world().live_blocks, 0u) << "a block of the seam's heap was never released";
    }
};

TEST_P(HeapUse, OnlyTheSelectionAndTheTwoChecksAllocate) {
    const ExportCall &c = GetParam();
    auto &platform = minimal::world();
    const std::size_t seam_before = platform.allocations;
    const std::size_t live_before = platform.live_blocks;

    g_global_allocations = 0;
    g_counting = true;
    const bool main_path = c.call();
    g_counting = false;

    EXPECT_TRUE(main_path) << "the call did not take the path it is meant to measure";
    const std::size_t seam = platform.allocations - seam_before;
    EXPECT_EQ(g_global_allocations - seam, 0u) << "the library's heap goes through the seam only";
    switch (c.heap) {
        case Heap::none:
            EXPECT_EQ(seam, 0u);
            EXPECT_LE(platform.live_blocks, live_before);
            break;
        case Heap::per_call:
            EXPECT_EQ(platform.live_blocks, live_before) << "a per-call buffer outlived the call";
            break;
        case Heap::selection:
            EXPECT_LE(seam, 1u);
            EXPECT_EQ(platform.live_blocks, 1u) << "exactly the physical monitor array is held";
            break;
    }
}

std::string row_name(const ::testing::TestParamInfo<ExportCall> &info) {
    std::string name;
    for (const char *c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryExport, HeapUse, ::testing::ValuesIn(kCalls), row_name);

// A new export must get a row above.
TEST(HeapUseTable, CoversEveryExport) {
    std::set<std::string> rows;
    for (const auto &c : kCalls) rows.insert(c.name);
#define VCPB_EXPORT(c_name, ...) EXPECT_TRUE(rows.count(#c_name)) << #c_name << " has no row";
#define VCPB_ALIAS(...)
#include "exports/export_list.h"
#undef VCPB_EXPORT
#undef VCPB_ALIAS
}

// The counting itself works, so a zero above means something.
TEST(HeapUseCounting, SeesOperatorNewAndMalloc) {
    static int *volatile number;
    static void *volatile block;
    g_global_allocations = 0;
    g_counting = true;
    number = new int(1);
    block = std::malloc(10);
    g_counting = false;
    std::free(block);
    delete number;
    EXPECT_EQ(g_global_allocations, 2u);
}

}  // namespace
}  // namespace vcpb::testing
