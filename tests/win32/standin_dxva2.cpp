// A stand-in dxva2.dll: the monitor configuration functions that
// vcpbridge.dll imports, over one simulated display with a few physical
// monitors, recording every call for the host to check.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <physicalmonitorenumerationapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "standin_dxva2.h"

namespace {

// The capabilities string: STANDIN_CAPABILITIES_HEX, two hex digits to a
// byte, when a test sets it for a program that cannot call the control
// functions (vcpctl.exe); else a plain one.
std::string initial_capabilities() {
    const char *hex = std::getenv("STANDIN_CAPABILITIES_HEX");
    if (!hex) return "(prot(monitor)vcp(10 12 E0(00 01)))";
    std::string bytes;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return bytes;
}

// For a program that cannot call the control functions (the tray): how many
// physical monitors the display has, STANDIN_PHYSICAL_MONITORS (1 to 8),
// else one.
uint32_t initial_physical_count() {
    const char *count = std::getenv("STANDIN_PHYSICAL_MONITORS");
    int n = count ? std::atoi(count) : 1;
    return n >= 1 && n <= 8 ? static_cast<uint32_t>(n) : 1;
}

constexpr uint32_t kMostPhysical = 8;

struct Monitor {
    std::vector<StandinCall> calls;
    uint32_t physical_count = initial_physical_count();
    std::vector<HANDLE> given = std::vector<HANDLE>(initial_physical_count());  // per physical monitor, its last handle
    // Which physical monitor each handle ever given stands for.
    std::vector<std::pair<HANDLE, uint32_t>> handle_places;
    std::vector<HANDLE> live;
#if UINTPTR_MAX > 0xFFFFFFFFu
    // Above 4 GiB: a handle cut to 32 bits anywhere on its way shows.
    uintptr_t next_handle = 0x7E5700005000u;
#else
    uintptr_t next_handle = 0x5000;
#endif
    int misuses = 0;
    BOOL success = 1;
    std::vector<std::string> failing;
    // Per physical monitor; the control functions set every one.
    uint32_t vcp_current[kMostPhysical][256] = {};
    uint32_t vcp_maximum[kMostPhysical][256] = {};
    std::string capabilities = initial_capabilities();
};

// For a program that cannot call the control functions (the tray): the
// values every physical monitor starts with, STANDIN_VCP, as
// "10=60/100,E0=0/3" (code=current/maximum, hex code, decimal values).
void initial_values(Monitor &m) {
    const char *values = std::getenv("STANDIN_VCP");
    for (const char *at = values; at && *at;) {
        unsigned code = 0;
        unsigned long current = 0, maximum = 0;
        int used = 0;
        if (std::sscanf(at, "%x=%lu/%lu%n", &code, &current, &maximum, &used) != 3 || code > 0xFF) break;
        for (auto &place : m.vcp_current) place[code] = static_cast<uint32_t>(current);
        for (auto &place : m.vcp_maximum) place[code] = static_cast<uint32_t>(maximum);
        at += used;
        if (*at == ',') ++at;
    }
}

Monitor &monitor() {
    static Monitor m = [] {
        Monitor made;
        initial_values(made);
        return made;
    }();
    return m;
}

// The physical monitor a handle stands for (the first for one never given).
uint32_t place_of(HANDLE h) {
    for (auto &[handle, place] : monitor().handle_places)
        if (handle == h) return place;
    return 0;
}

StandinCall &record(const char *op, void *handle, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
    StandinCall call{};
    std::strncpy(call.op, op, sizeof call.op - 1);
    call.handle = handle;
    call.a = a;
    call.b = b;
    call.c = c;
    monitor().calls.push_back(call);
    return monitor().calls.back();
}

bool fails(const char *op) {
    auto &f = monitor().failing;
    return std::find(f.begin(), f.end(), op) != f.end();
}

// A call on a physical monitor: its handle must be one given and not yet
// destroyed.
bool usable(HANDLE h) {
    auto &live = monitor().live;
    if (std::find(live.begin(), live.end(), h) != live.end()) return true;
    ++monitor().misuses;
    return false;
}

// For a program that cannot call the control functions (vcpctl.exe): a
// test makes the file STANDIN_POWER_CYCLE names to have the monitor come
// back from a power cycle, every VCP value 0, at its next VCP call; the
// stand-in removes the file then. A number in the file is how many VCP
// calls from then on fail, as DDC/CI that answers late after a wake.
int g_dead_calls = 0;

void power_cycle_when_asked() {
    const char *path = std::getenv("STANDIN_POWER_CYCLE");
    if (!path) return;
    FILE *f = std::fopen(path, "r");
    if (!f) return;
    int dead = 0;
    if (std::fscanf(f, "%d", &dead) != 1) dead = 0;
    std::fclose(f);
    if (!DeleteFileA(path)) return;
    for (auto &place : monitor().vcp_current) std::fill(std::begin(place), std::end(place), 0u);
    g_dead_calls = dead;
}

// Whether this VCP call finds DDC/CI still dead.
bool dead_call() {
    if (g_dead_calls == 0) return false;
    --g_dead_calls;
    return true;
}

BOOL result(const char *op, HANDLE h) { return usable(h) && !fails(op) ? monitor().success : FALSE; }

// A host may call the monitor configuration functions from several threads
// (the tray has one per monitor), as the real library allows: each runs
// whole under this lock.
SRWLOCK g_lock = SRWLOCK_INIT;
struct Locked {
    Locked() { AcquireSRWLockExclusive(&g_lock); }
    ~Locked() { ReleaseSRWLockExclusive(&g_lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

}  // namespace

extern "C" {

// ---- Control ----

void standin_reset(uint32_t physical_count) {
    Locked locked;
    Monitor &m = monitor();
    m.calls.clear();
    m.physical_count = physical_count;
    m.given.assign(physical_count, nullptr);
    m.live.clear();
    m.misuses = 0;
    m.success = 1;
    m.failing.clear();
}
void standin_set_success(int32_t value) { monitor().success = value; }
void standin_fail(const char *op) { monitor().failing.emplace_back(op); }
void standin_set_vcp(uint8_t code, uint32_t current, uint32_t maximum) {
    Locked locked;
    for (auto &place : monitor().vcp_current) place[code] = current;
    for (auto &place : monitor().vcp_maximum) place[code] = maximum;
}
void standin_set_capabilities(const char *text) { monitor().capabilities = text; }
int standin_call_count(void) { return static_cast<int>(monitor().calls.size()); }
const StandinCall *standin_call(int index) {
    auto &calls = monitor().calls;
    return index >= 0 && index < static_cast<int>(calls.size()) ? &calls[index] : nullptr;
}
void *standin_handle(int index) {
    Locked locked;
    auto &given = monitor().given;
    return index >= 0 && index < static_cast<int>(given.size()) ? given[index] : nullptr;
}
int standin_live_handles(void) { return static_cast<int>(monitor().live.size()); }
int standin_misuses(void) { return monitor().misuses; }

// ---- Physical monitors ----

BOOL WINAPI GetNumberOfPhysicalMonitorsFromHMONITOR(HMONITOR display, LPDWORD count) {
    Locked locked;
    record("GetNumberOfPhysicalMonitorsFromHMONITOR", display);
    if (!display || fails("GetNumberOfPhysicalMonitorsFromHMONITOR")) return FALSE;
    *count = monitor().physical_count;
    return monitor().success;
}

BOOL WINAPI GetPhysicalMonitorsFromHMONITOR(HMONITOR display, DWORD count, LPPHYSICAL_MONITOR monitors) {
    Locked locked;
    Monitor &m = monitor();
    record("GetPhysicalMonitorsFromHMONITOR", display, count);
    if (!display || count != m.physical_count || fails("GetPhysicalMonitorsFromHMONITOR")) return FALSE;
    for (DWORD i = 0; i < count; ++i) {
        HANDLE h = reinterpret_cast<HANDLE>(m.next_handle += 0x10);
        monitors[i].hPhysicalMonitor = h;
        std::wstring description = L"Stand-in monitor " + std::to_wstring(i + 1);
        std::wcsncpy(monitors[i].szPhysicalMonitorDescription, description.c_str(), 127);
        if (i < m.given.size()) m.given[i] = h;
        m.live.push_back(h);
        m.handle_places.emplace_back(h, i < kMostPhysical ? i : 0);
    }
    return m.success;
}

BOOL WINAPI DestroyPhysicalMonitors(DWORD count, LPPHYSICAL_MONITOR monitors) {
    Locked locked;
    record("DestroyPhysicalMonitors", nullptr, count);
    auto &live = monitor().live;
    for (DWORD i = 0; i < count; ++i) {
        auto it = std::find(live.begin(), live.end(), monitors[i].hPhysicalMonitor);
        if (it == live.end())
            ++monitor().misuses;
        else
            live.erase(it);
    }
    return TRUE;
}

// ---- VCP features ----

BOOL WINAPI SetVCPFeature(HANDLE h, BYTE code, DWORD value) {
    Locked locked;
    power_cycle_when_asked();
    record("SetVCPFeature", h, code, value);
    BOOL r = dead_call() ? FALSE : result("SetVCPFeature", h);
    uint32_t place = place_of(h);
    if (r) monitor().vcp_current[place][code] = value;  // taken, as a monitor does: a read gives it back
    // For a program that cannot call the control functions (vcpctl.exe, the
    // tray): every write, one line each with the physical monitor's number
    // (from 1) and the time in milliseconds, appended to the file
    // STANDIN_WRITES names.
    if (const char *log = std::getenv("STANDIN_WRITES")) {
        if (FILE *f = std::fopen(log, "a")) {
            std::fprintf(f, "monitor %u at %llu: SetVCPFeature 0x%02X %lu\n", place + 1,
                         static_cast<unsigned long long>(GetTickCount64()), static_cast<unsigned>(code),
                         static_cast<unsigned long>(value));
            std::fclose(f);
        }
    }
    return r;
}

BOOL WINAPI GetVCPFeatureAndVCPFeatureReply(HANDLE h, BYTE code, void *code_type, LPDWORD current, LPDWORD maximum) {
    Locked locked;
    power_cycle_when_asked();
    record("GetVCPFeatureAndVCPFeatureReply", h, code).null_code_type = code_type == nullptr;
    BOOL r = dead_call() ? FALSE : result("GetVCPFeatureAndVCPFeatureReply", h);
    if (r) {
        *current = monitor().vcp_current[place_of(h)][code];
        *maximum = monitor().vcp_maximum[place_of(h)][code];
    }
    return r;
}

// ---- High-level settings ----

BOOL WINAPI SetMonitorBrightness(HANDLE h, DWORD value) {
    Locked locked;
    record("SetMonitorBrightness", h, value);
    return result("SetMonitorBrightness", h);
}

BOOL WINAPI SetMonitorContrast(HANDLE h, DWORD value) {
    Locked locked;
    record("SetMonitorContrast", h, value);
    return result("SetMonitorContrast", h);
}

BOOL WINAPI SetMonitorRedGreenOrBlueGain(HANDLE h, int gain, DWORD value) {
    Locked locked;
    record("SetMonitorRedGreenOrBlueGain", h, static_cast<uint32_t>(gain), value);
    return result("SetMonitorRedGreenOrBlueGain", h);
}

static BOOL levels(const char *op, HANDLE h, uint32_t gain, DWORD lo, DWORD cur, DWORD hi, LPDWORD minimum,
                   LPDWORD current, LPDWORD maximum) {
    record(op, h, gain);
    BOOL r = result(op, h);
    if (r) {
        *minimum = lo;
        *current = cur;
        *maximum = hi;
    }
    return r;
}

BOOL WINAPI GetMonitorBrightness(HANDLE h, LPDWORD minimum, LPDWORD current, LPDWORD maximum) {
    Locked locked;
    return levels("GetMonitorBrightness", h, 0, kStandinBrightnessMin, kStandinBrightnessCur, kStandinBrightnessMax,
                  minimum, current, maximum);
}

BOOL WINAPI GetMonitorContrast(HANDLE h, LPDWORD minimum, LPDWORD current, LPDWORD maximum) {
    Locked locked;
    return levels("GetMonitorContrast", h, 0, kStandinContrastMin, kStandinContrastCur, kStandinContrastMax, minimum,
                  current, maximum);
}

BOOL WINAPI GetMonitorRedGreenOrBlueGain(HANDLE h, int gain, LPDWORD minimum, LPDWORD current, LPDWORD maximum) {
    Locked locked;
    return levels("GetMonitorRedGreenOrBlueGain", h, static_cast<uint32_t>(gain), kStandinGainMin,
                  kStandinGainCurBase + static_cast<DWORD>(gain), kStandinGainMax, minimum, current, maximum);
}

// ---- Capabilities ----

BOOL WINAPI GetCapabilitiesStringLength(HANDLE h, LPDWORD length) {
    Locked locked;
    record("GetCapabilitiesStringLength", h, *length);  // a: the length as passed in
    BOOL r = result("GetCapabilitiesStringLength", h);
    if (r) *length = static_cast<DWORD>(monitor().capabilities.size() + 1);
    return r;
}

BOOL WINAPI CapabilitiesRequestAndCapabilitiesReply(HANDLE h, LPSTR buffer, DWORD length) {
    Locked locked;
    record("CapabilitiesRequestAndCapabilitiesReply", h, length);
    BOOL r = result("CapabilitiesRequestAndCapabilitiesReply", h);
    if (r) {
        const std::string &text = monitor().capabilities;
        std::memcpy(buffer, text.c_str(), std::min<std::size_t>(length, text.size() + 1));
    }
    return r;
}

}  // extern "C"
