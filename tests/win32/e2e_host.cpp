// A 32-bit Windows host linked with the import library, as a host built
// against the header is: it runs under Wine beside the stand-in dxva2.dll,
// so every call that vcpbridge.dll makes to the monitor configuration API
// lands in the stand-in's record, with the handles it gave. The checks follow
// the library's writes, reads, capabilities check and selection from the
// export down to the monitor, and the handles back to their release.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "host_check.h"
#include "standin_dxva2.h"
#include "vcpbridge.h"

extern "C" int c_host_round_trip(void);

namespace {

const wchar_t kDisplay[] = L"\\\\.\\DISPLAY1";
HMONITOR display_monitor;

BOOL CALLBACK find_display(HMONITOR monitor, HDC, LPRECT, LPARAM) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info) && std::wcscmp(info.szDevice, kDisplay) == 0) display_monitor = monitor;
    return TRUE;
}

std::string calls_text() {
    std::string text;
    for (int i = 0; i < standin_call_count(); ++i) text += std::string(" ") + standin_call(i)->op;
    return text.empty() ? " (none)" : text;
}

void select_display(uint32_t physical, int32_t choice = 0, int32_t index = 0) {
    standin_reset(physical);
    CHECK(init_MCCS(7, kDisplay, choice, index));
}

void load_sends_nothing() {
    host::group = "load";
    // The DLL was loaded with this process; nothing reached the monitor.
    CHECKF(standin_call_count() == 0, "calls:%s", calls_text().c_str());
    CHECK(Ovri_get_Monitor_index() == -1);
}

void no_selection_reaches_no_monitor() {
    host::group = "no selection";
    standin_reset(1);
    DWORD a = 0, b = 0, c = 0;
    CHECK(Projector_SET_Brightness(10) == 0);
    CHECK(Projector_Set_DisplayMode(1) == 0);
    CHECK(Projector_GET_Contrast(&a, &b, &c) == 0);
    CHECK(Projector_Get_VCP_code(0x10, &a, &b) == 0);
    CHECK(!Projector_Get_VCP_Support_List());
    CHECKF(standin_call_count() == 0, "calls:%s", calls_text().c_str());
}

void selection_asks_for_the_named_display() {
    host::group = "selection";
    select_display(1);
    CHECKF(standin_call_count() == 2, "calls:%s", calls_text().c_str());
    const StandinCall *count = standin_call(0), *get = standin_call(1);
    if (count && get) {
        CHECK(std::strcmp(count->op, "GetNumberOfPhysicalMonitorsFromHMONITOR") == 0);
        CHECK(count->handle == display_monitor);
        CHECK(std::strcmp(get->op, "GetPhysicalMonitorsFromHMONITOR") == 0);
        CHECK(get->handle == display_monitor && get->a == 1);
    }
    CHECK(Ovri_get_Monitor_index() == 7);
    CHECK(standin_live_handles() == 1);
    FreePhysicalMonitor();
}

// One export per monitor configuration function: the function, the handle
// of the selection, the export's constant and the host's value arrive
// unchanged, and the result is 1 or 0 whatever nonzero value the platform
// gave.
void writes_reach_the_monitor() {
    host::group = "writes";
    struct Case {
        const char *what;
        int32_t (*write)();
        const char *op;
        uint32_t a, b;  // as the stand-in records them
    } cases[] = {
        {"SET_Brightness(60)", [] { return Projector_SET_Brightness(60); }, "SetMonitorBrightness", 60, 0},
        {"SET_Contrast(40)", [] { return Projector_SET_Contrast(40); }, "SetMonitorContrast", 40, 0},
        {"SET_Rgain(11)", [] { return Projector_SET_Rgain(11); }, "SetMonitorRedGreenOrBlueGain", 0, 11},
        {"SET_Ggain(12)", [] { return Projector_SET_Ggain(12); }, "SetMonitorRedGreenOrBlueGain", 1, 12},
        {"SET_Bgain(13)", [] { return Projector_SET_Bgain(13); }, "SetMonitorRedGreenOrBlueGain", 2, 13},
        {"SET_Saturation(70)", [] { return Projector_SET_Saturation(70); }, "SetVCPFeature", 0x8A, 70},
        {"Set_DisplayMode(3)", [] { return Projector_Set_DisplayMode(3); }, "SetVCPFeature", 0xE0, 3},
        {"Set_3D_Invert()", [] { return Projector_Set_3D_Invert(); }, "SetVCPFeature", 0xE8, 1},
        {"SET_VCP_code(0x1234, ~0)", [] { return Projector_SET_VCP_code(0x1234, 0xFFFFFFFF); }, "SetVCPFeature", 0x34,
         0xFFFFFFFF},
    };
    for (const auto &c : cases) {
        for (int32_t platform_success : {1, 7}) {
            select_display(1);
            void *h = standin_handle(0);
            standin_set_success(platform_success);
            int before = standin_call_count();
            int32_t result = c.write();
            CHECKF(result == 1, "%s gave %d for a platform result of %d", c.what, result, platform_success);
            CHECKF(standin_call_count() == before + 1, "%s: calls:%s", c.what, calls_text().c_str());
            const StandinCall *call = standin_call(before);
            if (call) {
                CHECKF(std::strcmp(call->op, c.op) == 0, "%s reached %s", c.what, call->op);
                CHECKF(call->handle == h && call->a == c.a && call->b == c.b, "%s: %p %x %x", c.what, call->handle,
                       call->a, call->b);
            }
            FreePhysicalMonitor();
        }
        select_display(1);
        standin_fail(c.op);
        CHECKF(c.write() == 0, "%s did not report the failure", c.what);
        FreePhysicalMonitor();
    }
}

void reads_come_back() {
    host::group = "reads";
    select_display(1);
    void *h = standin_handle(0);
    DWORD lo = 0, cur = 0, hi = 0;

    CHECK(Projector_GET_Brightness(&lo, &cur, &hi) == 1);
    CHECK(lo == kStandinBrightnessMin && cur == kStandinBrightnessCur && hi == kStandinBrightnessMax);
    CHECK(Projector_GET_Contrast(&lo, &cur, &hi) == 1);
    CHECK(lo == kStandinContrastMin && cur == kStandinContrastCur && hi == kStandinContrastMax);
    CHECK(Projector_GET_Bgain(&lo, &cur, &hi) == 1);
    CHECK(lo == kStandinGainMin && cur == kStandinGainCurBase + 2 && hi == kStandinGainMax);
    const StandinCall *gain = standin_call(standin_call_count() - 1);
    CHECK(gain && std::strcmp(gain->op, "GetMonitorRedGreenOrBlueGain") == 0 && gain->handle == h && gain->a == 2);

    standin_set_vcp(0xE0, 2, 7);
    standin_set_vcp(0x10, 33, 100);
    CHECK(Projector_GET_DisplayMode(&cur, &hi) == 1);
    CHECK(cur == 2 && hi == 7);
    const StandinCall *vcp = standin_call(standin_call_count() - 1);
    CHECK(vcp && std::strcmp(vcp->op, "GetVCPFeatureAndVCPFeatureReply") == 0 && vcp->handle == h && vcp->a == 0xE0 &&
          vcp->null_code_type);

    // The generic reader, under both its names; only the code's low byte
    // reaches the monitor.
    DWORD cur2 = 0, hi2 = 0;
    CHECK(Projector_Get_VCP_code(0x310, &cur, &hi) == 1);
    CHECK(Projector_Get_VCP_code_BCB(0x310, &cur2, &hi2) == 1);
    CHECK(cur == 33 && hi == 100 && cur2 == 33 && hi2 == 100);
    vcp = standin_call(standin_call_count() - 1);
    CHECK(vcp && vcp->a == 0x10);

    standin_set_success(5);
    CHECK(Projector_GET_Sat_R(&cur, &hi) == 1);
    standin_fail("GetVCPFeatureAndVCPFeatureReply");
    CHECK(Projector_Get_VCP_code(0x10, &cur, &hi) == 0);
    CHECK(Projector_Query_SupportGamma(&cur, &hi) == 0);
    FreePhysicalMonitor();
}

void capabilities_check() {
    host::group = "capabilities";
    struct Case {
        const char *capabilities;
        bool has_display_mode;
    } cases[] = {
        {"(prot(monitor)type(lcd)vcp(02 10 12 E0(00 01 02) E1))", true},
        {"(prot(monitor)type(lcd)vcp(02 10 12 E1))", false},
    };
    for (const auto &c : cases) {
        select_display(1);
        void *h = standin_handle(0);
        standin_set_capabilities(c.capabilities);
        int before = standin_call_count();
        CHECKF(Projector_Get_VCP_Support_List() == c.has_display_mode, "%s", c.capabilities);
        CHECKF(standin_call_count() == before + 2, "calls:%s", calls_text().c_str());
        const StandinCall *length = standin_call(before), *request = standin_call(before + 1);
        if (length && request) {
            CHECK(std::strcmp(length->op, "GetCapabilitiesStringLength") == 0 && length->handle == h);
            CHECK(length->a == 0);  // preset to 0
            CHECK(std::strcmp(request->op, "CapabilitiesRequestAndCapabilitiesReply") == 0 && request->handle == h);
            CHECK(request->a == std::strlen(c.capabilities) + 1);
        }
        FreePhysicalMonitor();
    }
    select_display(1);
    standin_fail("GetCapabilitiesStringLength");
    int before = standin_call_count();
    CHECK(!Projector_Get_VCP_Support_List());
    CHECK(standin_call_count() == before + 1);  // no request without a length
    FreePhysicalMonitor();
}

// Every handle the platform gave is destroyed once, at release, and none is
// used after it.
void release_destroys_each_handle_once() {
    host::group = "release";
    select_display(1);
    int before = standin_call_count();
    FreePhysicalMonitor();
    CHECK(standin_call_count() == before + 1);
    const StandinCall *destroy = standin_call(before);
    CHECK(destroy && std::strcmp(destroy->op, "DestroyPhysicalMonitors") == 0 && destroy->a == 1);
    CHECK(standin_live_handles() == 0 && standin_misuses() == 0);

    before = standin_call_count();
    CHECK(Projector_SET_Brightness(1) == 0);
    DWORD cur = 0, hi = 0;
    CHECK(Projector_GET_Gamma(&cur, &hi) == 0);
    FreePhysicalMonitor();  // nothing left to destroy
    CHECKF(standin_call_count() == before, "after release:%s", calls_text().c_str());
    CHECK(standin_misuses() == 0);
}

// With several physical monitors the host's choice is the one addressed,
// and the release destroys all of them, each once (a handle destroyed twice
// or never shows as a misuse or a live handle).
void choice_of_physical_monitor() {
    host::group = "choice";
    struct Case {
        int32_t choice, index;
        int addressed;
    } cases[] = {{1, 2, 2}, {1, 1, 1}, {2, 2, 0}, {0, 1, 0}, {1, 9, 0}};
    for (const auto &c : cases) {
        select_display(3, c.choice, c.index);
        CHECK(Projector_SET_Contrast(20) == 1);
        CHECK(standin_call_count() == 3);  // count, get, the write
        const StandinCall *write = standin_call(2);
        CHECKF(write && write->handle == standin_handle(c.addressed), "choice %d index %d addressed %p", c.choice,
               c.index, write ? write->handle : nullptr);
        FreePhysicalMonitor();
        CHECKF(standin_live_handles() == 0 && standin_misuses() == 0, "choice %d index %d: %d live, %d misused",
               c.choice, c.index, standin_live_handles(), standin_misuses());
    }
}

// A selection the platform refuses leaves nothing to use or destroy.
void refused_selections() {
    host::group = "refused selection";
    for (const char *op : {"GetNumberOfPhysicalMonitorsFromHMONITOR", "GetPhysicalMonitorsFromHMONITOR"}) {
        standin_reset(1);
        standin_fail(op);
        CHECKF(!init_MCCS(2, kDisplay, 0, 0), "%s failed, yet selected", op);
        CHECK(Ovri_get_Monitor_index() == 2);
        int before = standin_call_count();
        CHECK(Projector_SET_Brightness(1) == 0);
        FreePhysicalMonitor();
        CHECKF(standin_call_count() == before, "after a refused selection:%s", calls_text().c_str());
        CHECK(standin_misuses() == 0);
    }
    // A name that matches no display: the count is asked for no monitor.
    standin_reset(1);
    CHECK(!init_MCCS(3, L"\\\\.\\DISPLAY2", 0, 0));
    const StandinCall *count = standin_call(0);
    CHECK(count && std::strcmp(count->op, "GetNumberOfPhysicalMonitorsFromHMONITOR") == 0 && count->handle == nullptr);
    CHECK(standin_call_count() == 1);
}

// ---- The foreground watcher ------------------------------------------------
//
// Another process (this program, started with --foreground-window EVENT)
// makes a window, brings it to the foreground and raises the WinEvent, as
// the system does on a foreground change. (Wine does not raise foreground
// events by itself.) The watcher, hooked out of context, hears it during
// this process's message loop and follows the chain from the foreground
// window to the executable's name and on to VCP 0xE0.

int foreground_window_process(DWORD event) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"vcpb_e2e_foreground";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, wc.lpszClassName, L"foreground", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                             nullptr, nullptr, wc.hInstance, nullptr);
    if (!w) return 1;
    SetForegroundWindow(w);
    NotifyWinEvent(EVENT_SYSTEM_MENUSTART, w, OBJID_WINDOW, CHILDID_SELF);  // in the hooked range, not watched
    NotifyWinEvent(event, w, OBJID_WINDOW, CHILDID_SELF);
    for (DWORD start = GetTickCount(); GetTickCount() - start < 20000;) {  // until the test ends us
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        Sleep(10);
    }
    return 0;
}

std::vector<std::wstring> callback_names;
int32_t WINAPI record_name(const wchar_t *name) {
    callback_names.push_back(name ? name : L"(null)");
    return static_cast<int32_t>(callback_names.size());
}

// Runs the foreground process and this thread's message loop until `done`
// or 15 seconds; then ends the process.
bool with_foreground_process(DWORD event, const std::function<bool()> &done) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    wchar_t command[MAX_PATH + 64];
    std::swprintf(command, MAX_PATH + 64, L"\"%ls\" --foreground-window %lu", path, event);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("CreateProcess failed: %lu\n", GetLastError());
        return false;
    }
    bool ok = false;
    for (DWORD start = GetTickCount(); !(ok = done()) && GetTickCount() - start < 15000;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    // Let any further (wrong) notification arrive before judging.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 300;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return ok;
}

std::vector<const StandinCall *> calls_since(int first, const char *op) {
    std::vector<const StandinCall *> found;
    for (int i = first; i < standin_call_count(); ++i)
        if (std::strcmp(standin_call(i)->op, op) == 0) found.push_back(standin_call(i));
    return found;
}

void watcher_follows_the_foreground() {
    host::group = "watcher";
    select_display(1);
    void *h = standin_handle(0);
    init_AppSync();
    ovri_set_app_string(L"E2E_HOST.EXE", 9, 0);  // the foreground process's image, in other letter case
    PJT_SetCallback(&record_name);
    CHECK(ovri_init_windows_evenet_hook(4));

    // A listed application: its mode, then the callback with its name.
    int before = standin_call_count();
    CHECK(with_foreground_process(EVENT_SYSTEM_FOREGROUND, [] { return !callback_names.empty(); }));
    auto writes = calls_since(before, "SetVCPFeature");
    CHECKF(writes.size() == 1, "%u writes:%s", unsigned(writes.size()), calls_text().c_str());
    if (!writes.empty()) CHECK(writes[0]->handle == h && writes[0]->a == 0xE0 && writes[0]->b == 9);
    CHECKF(callback_names.size() == 1 && callback_names[0] == L"e2e_host.exe", "%u names, first %ls",
           unsigned(callback_names.size()), callback_names.empty() ? L"-" : callback_names[0].c_str());
    CHECK(PJT_SetAppNameCallback() == 2 && callback_names.back() == L"e2e_host.exe");

    // Not listed, restored from the taskbar: the default mode, no callback.
    ovri_delete_AppfromList(L"E2E_HOST.EXE");
    ovri_set_app_string(L"other.exe", 5, 0);
    callback_names.clear();
    before = standin_call_count();
    CHECK(with_foreground_process(EVENT_SYSTEM_MINIMIZEEND, [&] { return !calls_since(before, "SetVCPFeature").empty(); }));
    writes = calls_since(before, "SetVCPFeature");
    CHECKF(writes.size() == 1, "%u writes:%s", unsigned(writes.size()), calls_text().c_str());
    if (!writes.empty()) CHECK(writes[0]->handle == h && writes[0]->a == 0xE0 && writes[0]->b == 4);
    CHECK(callback_names.empty());

    // Removing the hook forgets the name.
    CHECK(ovri_unhook_windows_event() != 0);
    CHECK(PJT_SetAppNameCallback() == 1 && callback_names.back() == L"(null)");
    PJT_SetCallback(nullptr);
    init_AppSync();
    FreePhysicalMonitor();
    CHECK(standin_live_handles() == 0 && standin_misuses() == 0);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"--foreground-window") == 0)
        return foreground_window_process(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));

    load_sends_nothing();
    EnumDisplayMonitors(nullptr, nullptr, &find_display, 0);
    if (!display_monitor) {
        std::printf("FAIL: no display monitor %ls under Wine\n", kDisplay);
        return 1;
    }
    no_selection_reaches_no_monitor();
    selection_asks_for_the_named_display();
    writes_reach_the_monitor();
    reads_come_back();
    capabilities_check();
    release_destroys_each_handle_once();
    choice_of_physical_monitor();
    refused_selections();
    watcher_follows_the_foreground();
    host::group = "C host";
    standin_reset(1);
    CHECK(c_host_round_trip() == 1);
    CHECK(standin_live_handles() == 0 && standin_misuses() == 0);
    return host::finish("e2e_host");
}
