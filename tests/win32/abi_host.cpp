// A Windows host (32- or 64-bit, as the DLL) that loads vcpbridge.dll the
// way a host without the import library does (LoadLibrary, GetProcAddress
// by the exact export names) and checks the binary interface of every
// export: the stack bytes each removes, the registers each preserves, the
// width of each result.
// Then the library's behaviour on a fresh load, without a selection, and
// against the desktop that Wine provides (one display, \\.\DISPLAY1, whose
// monitor configuration calls all fail).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host_check.h"

namespace {

// ---- The export list, as data ----------------------------------------------

struct Export {
    const char *c_name;
    const char *windows_name;
    int args;
    std::string convention;  // "CDECL" or "STDCALL"
    std::string kind;        // "ZERO_ONE", "BYTE_BOOL", "INT32" or "NONE"
    void *address = nullptr;
};

std::vector<Export> exports_from_list() {
    return {
#define VCPB_EXPORT(c, w, n, conv, kind) {#c, w, n, #conv, #kind},
#define VCPB_ALIAS(name, target)
#include "exports/export_list.h"
#undef VCPB_EXPORT
#undef VCPB_ALIAS
    };
}

struct Alias {
    const char *name, *target;
};
const Alias kAliases[] = {
#define VCPB_EXPORT(c, w, n, conv, kind)
#define VCPB_ALIAS(name, target) {#name, #target},
#include "exports/export_list.h"
#undef VCPB_EXPORT
#undef VCPB_ALIAS
};

// ---- The shim ----------------------------------------------------------------

// One argument slot as the caller fills it.
using Slot = uintptr_t;

struct Outcome {
    uint32_t eax;  // the low 32 bits of the result register: all a result of ours may define
    uint32_t removed;
    bool preserved;
};

#if defined(__i386__)
// 32-bit x86: arguments on the stack; callee-cleans functions remove them.
struct ShimCall {
    void *function;
    const uint32_t *args;
    uint32_t count;
    uint32_t misalign;
    uint32_t eax;
    uint32_t removed;
    uint32_t ebx, esi, edi, ebp;
};
static_assert(offsetof(ShimCall, eax) == 16 && offsetof(ShimCall, removed) == 20 && offsetof(ShimCall, ebp) == 36);

extern "C" void vcpb_shim_call(ShimCall *call);

constexpr uint32_t kEbx = 0xB1B1B1B1, kEsi = 0x51515151, kEdi = 0xD1D1D1D1, kEbp = 0xEBEBEBEB;

// Windows callers promise only 4-byte stack alignment.
constexpr uint32_t kMisalignments[] = {0, 4, 8, 12};

Outcome call(void *function, std::vector<uint32_t> args, uint32_t misalign = 0) {
    ShimCall c{};
    c.function = function;
    c.args = args.data();
    c.count = static_cast<uint32_t>(args.size());
    c.misalign = misalign;
    vcpb_shim_call(&c);
    return {c.eax, c.removed, c.ebx == kEbx && c.esi == kEsi && c.edi == kEdi && c.ebp == kEbp};
}

// A 32-bit integer argument fills its slot.
Slot value(uint32_t v) { return v; }
#else
// x64: four arguments in registers, none removed by anyone, and a longer
// list of registers a callee must preserve.
struct ShimCall {
    void *function;
    uint64_t args[4];
    uint64_t rax;
    uint64_t removed;
    uint64_t gpr[8];  // RBX, RBP, RDI, RSI, R12, R13, R14, R15
    uint8_t xmm[10][16];  // XMM6 to XMM15
    uint32_t mxcsr[2];    // before and after
    uint16_t fpcw[2];     // the x87 control word, before and after
    uint32_t unused;
    uint64_t rflags;  // after
};
static_assert(offsetof(ShimCall, rax) == 40 && offsetof(ShimCall, gpr) == 56 && offsetof(ShimCall, xmm) == 120 &&
              offsetof(ShimCall, mxcsr) == 280 && offsetof(ShimCall, fpcw) == 288 &&
              offsetof(ShimCall, rflags) == 296 && sizeof(ShimCall) == 304);

extern "C" void vcpb_shim_call(ShimCall *call);
extern "C" void vcpb_probe_removes_8();
extern "C" void vcpb_probe_clobbers_rbx();
extern "C" void vcpb_probe_clobbers_r15();
extern "C" void vcpb_probe_clobbers_xmm15();
extern "C" void vcpb_probe_clobbers_xmm6_high();
extern "C" void vcpb_probe_changes_rounding();
extern "C" void vcpb_probe_changes_x87_control();
extern "C" void vcpb_probe_sets_direction();

constexpr uint32_t kMxcsrControl = 0xFFC0;  // the status bits below are the callee's to change
constexpr uint64_t kDirectionFlag = 0x400;
// The convention keeps RSP 16-byte aligned at every call.
constexpr uint32_t kMisalignments[] = {0};

// Each preserved register gets a pattern of its own, its halves different.
ShimCall loaded_shim_call() {
    ShimCall c{};
    for (int i = 0; i < 8; ++i) c.gpr[i] = 0x1000000000000001u * static_cast<uint64_t>(0xB0 + i) + 0x00C0FFEE00000000u;
    for (int i = 0; i < 10; ++i)
        for (int b = 0; b < 16; ++b) c.xmm[i][b] = static_cast<uint8_t>(0x60 + 16 * i + b);
    return c;
}

Outcome call(void *function, std::vector<Slot> args, uint32_t = 0) {
    ShimCall c = loaded_shim_call();
    const ShimCall loaded = c;
    c.function = function;
    if (args.size() > 4) {
        std::printf("the x64 shim passes at most four arguments\n");
        std::exit(2);
    }
    for (std::size_t i = 0; i < args.size(); ++i) c.args[i] = args[i];
    // Unused argument registers hold garbage as well.
    for (std::size_t i = args.size(); i < 4; ++i) c.args[i] = 0xBAD0BAD0BAD0BAD0u;
    vcpb_shim_call(&c);
    return {static_cast<uint32_t>(c.rax), static_cast<uint32_t>(c.removed),
            std::memcmp(c.gpr, loaded.gpr, sizeof c.gpr) == 0 && std::memcmp(c.xmm, loaded.xmm, sizeof c.xmm) == 0 &&
                (c.mxcsr[0] & kMxcsrControl) == (c.mxcsr[1] & kMxcsrControl) && c.fpcw[0] == c.fpcw[1] &&
                (c.rflags & kDirectionFlag) == 0};
}

// A 32-bit integer argument: the convention leaves the upper half of its
// register undefined, so it holds garbage here; a callee that reads it
// (a parameter declared 64-bit) shows. The garbage is positive as a 64-bit
// value, so a negative index read whole would not be refused.
Slot value(uint32_t v) { return 0x5A5A5A5A00000000u | v; }
#endif

Slot arg(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// ---- The library under test -----------------------------------------------

HMODULE library;
std::vector<Export> exports;

const Export &find(const char *c_name) {
    for (const auto &e : exports)
        if (std::strcmp(e.c_name, c_name) == 0) return e;
    std::printf("no export %s in the list\n", c_name);
    std::exit(2);
}

// The stack bytes an export removes: 4 per argument for the callee-cleans
// ones on 32-bit x86, none anywhere else.
uint32_t bytes_removed_by(const Export &e) {
#if defined(__i386__)
    return e.convention == "STDCALL" ? 4u * e.args : 0u;
#else
    (void)e;
    return 0;
#endif
}

// Calls an export by its C name through the shim, checking its convention
// on the way, and returns the whole of EAX.
uint32_t invoke(const char *c_name, std::vector<Slot> args = {}) {
    const Export &e = find(c_name);
    Outcome o = call(e.address, args);
    CHECKF(o.removed == bytes_removed_by(e), "%s removed %u bytes", c_name, o.removed);
    return o.eax;
}

// The host's application-name callback: callee-cleans, one argument.
int callback_calls = 0;
std::wstring callback_name;
bool callback_got_null = false;
constexpr int32_t kCallbackResult = 0x7E57CA11;
int32_t WINAPI application_name_callback(const wchar_t *name) {
    ++callback_calls;
    callback_got_null = name == nullptr;
    callback_name = name ? name : L"";
    return kCallbackResult;
}

// Cells that every pointer argument may safely address: zero-filled, so
// they also read as empty strings.
uint32_t scratch[8][64];

std::vector<Slot> scratch_args(int count) {
    std::vector<Slot> args;
    for (int i = 0; i < count; ++i) args.push_back(arg(scratch[i]));
    return args;
}

// The measuring instrument itself, on functions of known conventions.
void shim_measures_known_conventions() {
    host::group = "shim";
#if !defined(__i386__)
    HMODULE msvcrt = LoadLibraryW(L"msvcrt.dll");
    void *labs_ = reinterpret_cast<void *>(GetProcAddress(msvcrt, "labs"));
    CHECK(labs_ != nullptr);
    if (!labs_) return;
    Outcome o = call(labs_, {value(static_cast<uint32_t>(-42))});
    CHECK(o.removed == 0 && o.eax == 42 && o.preserved);
    CHECK(call(reinterpret_cast<void *>(&vcpb_probe_removes_8), {}).removed == 8);
    for (void (*probe)() : {&vcpb_probe_clobbers_rbx, &vcpb_probe_clobbers_r15, &vcpb_probe_clobbers_xmm15,
                            &vcpb_probe_clobbers_xmm6_high, &vcpb_probe_changes_rounding,
                            &vcpb_probe_changes_x87_control, &vcpb_probe_sets_direction}) {
        o = call(reinterpret_cast<void *>(probe), {});
        CHECK(o.removed == 0 && !o.preserved);
    }
#else
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    HMODULE msvcrt = LoadLibraryW(L"msvcrt.dll");
    void *sleep = reinterpret_cast<void *>(GetProcAddress(kernel32, "Sleep"));               // stdcall, 1 argument
    void *tick = reinterpret_cast<void *>(GetProcAddress(kernel32, "GetTickCount"));         // stdcall, none
    void *labs_ = reinterpret_cast<void *>(GetProcAddress(msvcrt, "labs"));                  // cdecl, 1 argument
    CHECK(sleep && tick && labs_);
    if (!sleep || !tick || !labs_) return;
    for (uint32_t misalign : {0u, 4u, 8u, 12u}) {
        CHECK(call(sleep, {0}, misalign).removed == 4);
        CHECK(call(tick, {}, misalign).removed == 0);
        Outcome o = call(labs_, {static_cast<uint32_t>(-42)}, misalign);
        CHECK(o.removed == 0 && o.eax == 42 && o.preserved);
    }
#endif
}

// Every list name resolves; the alias is its target's entry point; there are
// 82 entry points; and nothing resolves under a name a host might wrongly
// try (the stdcall functions' C names, the entry routine).
void resolve_every_name() {
    host::group = "names";
    std::set<void *> entry_points;
    for (auto &e : exports) {
        e.address = reinterpret_cast<void *>(GetProcAddress(library, e.windows_name));
        CHECKF(e.address != nullptr, "GetProcAddress(\"%s\") failed", e.windows_name);
        if (e.address) entry_points.insert(e.address);
    }
    CHECKF(entry_points.size() == exports.size() - std::size(kAliases), "%u entry points",
           static_cast<unsigned>(entry_points.size()));
    for (const auto &a : kAliases) CHECKF(find(a.name).address == find(a.target).address, "%s", a.name);
    for (const char *name : {"PJT_SetCallback", "PJT_SetCallback@4", "PJT_SetAppNameCallback",
                             "PJT_SetAppNameCallback@0", "DllMain", "DllMain@12", "_DllMain@12",
                             "_init_MCCS", "init_mccs"})
        CHECKF(GetProcAddress(library, name) == nullptr, "\"%s\" resolves", name);
}

// Straight after loading, before anything else: the monitor index is -1 and
// no name has been identified, so the callback hears a null pointer.
void load_time_state() {
    host::group = "load-time state";
    CHECKF(invoke("Ovri_get_Monitor_index") == 0xFFFFFFFFu, "index %08x", invoke("Ovri_get_Monitor_index"));
    CHECK(invoke("PJT_SetAppNameCallback") == 0);  // no callback registered yet

    invoke("PJT_SetCallback", {arg(reinterpret_cast<void *>(&application_name_callback))});
    CHECK(static_cast<int32_t>(invoke("PJT_SetAppNameCallback")) == kCallbackResult);
    CHECK(callback_calls == 1 && callback_got_null);
    invoke("PJT_SetCallback", {arg(nullptr)});
    CHECK(invoke("PJT_SetAppNameCallback") == 0);
    CHECK(callback_calls == 1);
}

// Without a selection every feature call fails cleanly: 0 in all of EAX for
// the 0/1 exports, false for the capabilities check, and no crash on the
// missing handle.
void feature_calls_without_selection() {
    host::group = "no selection";
    for (const auto &e : exports) {
        if (e.kind != "ZERO_ONE") continue;
        uint32_t eax = invoke(e.c_name, scratch_args(e.args));
        CHECKF(eax == 0, "%s returned %08x", e.c_name, eax);
    }
    CHECK((invoke("Projector_Get_VCP_Support_List") & 0xFF) == 0);
}

// Arguments for calling every export blindly: pointers to scratch cells,
// except where an export would act on them.
std::vector<Slot> blind_args(const Export &e) {
    if (std::strcmp(e.c_name, "init_MCCS") == 0)
        return {value(static_cast<uint32_t>(-1)), arg(L""), value(0), value(0)};  // refused
    if (std::strcmp(e.c_name, "PJT_SetCallback") == 0)
        return {arg(reinterpret_cast<void *>(&application_name_callback))};
    return scratch_args(e.args);
}

// Every export, at every stack alignment a Windows caller may use: the bytes
// removed are the convention's, the preserved registers survive, and a 0/1
// or one-byte boolean result is exactly 0 or 1 in its width.
void calling_conventions_and_result_widths() {
    host::group = "conventions";
    for (const auto &e : exports) {
        const uint32_t want_removed = bytes_removed_by(e);
        for (uint32_t misalign : kMisalignments) {
            Outcome o = call(e.address, blind_args(e), misalign);
            CHECKF(o.removed == want_removed, "%s (misalign %u) removed %u bytes, want %u", e.windows_name, misalign,
                   o.removed, want_removed);
            CHECKF(o.preserved, "%s (misalign %u) changed a register it must preserve", e.windows_name, misalign);
            if (e.kind == "ZERO_ONE")
                CHECKF(o.eax == 0 || o.eax == 1, "%s returned %08x", e.windows_name, o.eax);
            else if (e.kind == "BYTE_BOOL")
                CHECKF((o.eax & 0xFF) <= 1, "%s returned AL=%02x", e.windows_name, o.eax & 0xFF);
        }
    }
    invoke("ovri_unhook_windows_event");
    invoke("PJT_SetCallback", {arg(nullptr)});
    invoke("init_AppSync");
}

BOOL CALLBACK add_device_name(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) reinterpret_cast<std::vector<std::wstring> *>(data)->push_back(info.szDevice);
    return TRUE;
}

std::vector<std::wstring> desktop_device_names() {
    std::vector<std::wstring> names;
    EnumDisplayMonitors(nullptr, nullptr, &add_device_name, reinterpret_cast<LPARAM>(&names));
    return names;
}

// Wine's desktop has \\.\DISPLAY1, but its monitor configuration API gives
// no physical monitor: the selection is refused, leaves no selection behind,
// and stores the index all the same.
void selection_against_the_desktop() {
    host::group = "selection";
    auto names = desktop_device_names();
    CHECKF(names.size() == 1 && names[0] == L"\\\\.\\DISPLAY1", "%u display monitors", unsigned(names.size()));

    struct Case {
        int32_t index;
        const wchar_t *name;
        int32_t choice, physical;
    } cases[] = {
        {0, L"\\\\.\\DISPLAY1", 0, 0},
        {4, L"\\\\.\\DISPLAY1", 1, 2},
        {5, L"\\\\.\\display1", 0, 0},  // letter case counts: no match
        {6, L"\\\\.\\DISPLAY9", 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t result = invoke("init_MCCS", {value(static_cast<uint32_t>(c.index)), arg(c.name),
                                               value(static_cast<uint32_t>(c.choice)),
                                               value(static_cast<uint32_t>(c.physical))});
        CHECKF((result & 0xFF) == 0, "init_MCCS(%d, %ls) gave %02x", c.index, c.name, result & 0xFF);
        CHECK(invoke("Ovri_get_Monitor_index") == static_cast<uint32_t>(c.index));
        uint32_t current = 0xDEAD, maximum = 0xBEEF;
        CHECK(invoke("Projector_SET_Brightness", {value(50)}) == 0);
        CHECK(invoke("Projector_Get_VCP_code", {value(0x10), arg(&current), arg(&maximum)}) == 0);
        CHECK((invoke("Projector_Get_VCP_Support_List") & 0xFF) == 0);
        invoke("FreePhysicalMonitor");
    }
    // A negative index is refused before anything happens.
    CHECK((invoke("init_MCCS", {value(static_cast<uint32_t>(-3)), arg(L"\\\\.\\DISPLAY1"), value(0), value(0)}) & 0xFF) ==
          0);
    CHECK(invoke("Ovri_get_Monitor_index") == 6);
}

// The real hook API of Wine accepts the watcher; removing it reports the
// platform's success, and a second removal the platform's failure.
void foreground_watcher_hook() {
    host::group = "watcher";
    CHECK((invoke("ovri_init_windows_evenet_hook", {value(3)}) & 0xFF) == 1);
    CHECK(invoke("ovri_unhook_windows_event") != 0);
    CHECK(invoke("ovri_unhook_windows_event") == 0);
}

// Wine's one display is no display of the maker's, and one display is no
// clone topology.
void display_environment() {
    host::group = "environment";
    CHECK((invoke("ovri_query_projector_model_name") & 0xFF) == 0);
    CHECK((invoke("GetCurrentDisplayConfig") & 0xFF) == 0);
}

}  // namespace

int main() {
    exports = exports_from_list();
    library = LoadLibraryW(L"vcpbridge.dll");
    if (!library) {
        std::printf("FAIL: LoadLibrary(vcpbridge.dll): error %lu\n", GetLastError());
        return 1;
    }
    shim_measures_known_conventions();
    resolve_every_name();
    if (host::failures) return host::finish("abi_host");
    load_time_state();
    feature_calls_without_selection();
    calling_conventions_and_result_widths();
    selection_against_the_desktop();
    foreground_watcher_hook();
    display_environment();
    host::group = "unload";
    CHECK(FreeLibrary(library));
    return host::finish("abi_host");
}
