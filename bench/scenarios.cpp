/*
 * Builds the list of benchmark scenarios from small functions that prepare a state, perform one
 * library call or notification, and verify its effect. Each setup begins by resetting both the
 * library and the minimal backend, so scenarios can follow one another in any order. A run leaves
 * its results in file-level variables and in the backend's world, where the check looks for them;
 * the check must therefore come before the next run and before any restore. Modes written to VCP
 * 0xE0 are chosen so that their value tells which path a notification took.
 */
#include "common/utf.h"
#include "scenarios.h"

#include <cstdio>
#include <string>

#include "platform/minimal/minimal.h"
#include "state.h"
#include "vcpbridge.h"

namespace vcpb::bench {

namespace {

// Lies outside the entries' modes, so finding it in VCP 0xE0 means that the watcher fell back to
// the default and matched no name.
constexpr vcpb_dword kDefaultMode = 7;
constexpr vcpb_dword kUnwritten = 0xDEAD;  // in VCP 0xE0 before a notification
// Entry i has mode 1000 + i, so 255 entries use 1000 to 1254 and the mode written identifies the
// entry that matched.
constexpr vcpb_dword kFirstEntryMode = 1000;

// Volatile, so that the compiler has to store the result of every run even where nothing reads it.
volatile vcpb_dword g_sink;
// Outputs of the reader calls, kept at file level so that the check can read them after the run
// has returned.
vcpb_dword g_current, g_maximum, g_minimum;

// The host's application-name callback: as cheap as a host's can be. It
// runs inside the notification; bench/instructions.sh leaves it out of the
// library's count.
const vcpb_wchar_t *g_reported_name;
unsigned g_reports;

}  // namespace

}  // namespace vcpb::bench

// Keeps just the pointer, without copying the text, to stay cheap; check_notify_first reads the
// name through it once the run is over.
extern "C" int32_t VCPB_STDCALL bench_host_callback(const vcpb_wchar_t *name) {
    vcpb::bench::g_reported_name = name;
    ++vcpb::bench::g_reports;
    return 0;
}

namespace vcpb::bench {

namespace {

// ---- Names ----

// 12 characters: app00001.exe ... app00255.exe.
std::u16string short_name(unsigned i) {
    char text[16];
    // The remainder keeps the number to five digits, so the text is exactly 12 characters and fits
    // the buffer with its terminator.
    std::snprintf(text, sizeof text, "app%05u.exe", i % 100000);
    return std::u16string(text, text + 12);
}

// 240 characters that a long table name and the foreground name share.
std::u16string long_prefix() {
    std::u16string p;
    while (p.size() < 240) p += u"long-application-name-";
    // The phrase has 22 characters: eleven of them make 242, and the cut brings that to 240.
    p.resize(240);
    return p;
}

// 247 characters: the prefix, three digits, ".exe".
std::u16string long_name(unsigned i, char16_t first = 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03u", i % 1000);
    std::u16string name = long_prefix() + std::u16string(digits, digits + 3) + u".exe";
    // Replacing the first character makes a name differ from long_foreground at once while its
    // length stays 247. Zero leaves the shared prefix whole.
    if (first) name[0] = first;
    return name;
}

// 247 characters that share exactly the 240 of the prefix with every long
// table name.
std::u16string long_foreground() { return long_prefix() + u"xyz.exe"; }

std::string utf8(const vcpb_wchar_t *name) { return vcpb::utf::to_utf8(name); }

// ---- Set-up pieces ----

void selected() {
    // Both sides are reset before init_MCCS, so that the selection is made on a fresh world. A
    // failure is only printed, and the set-up carries on.
    reset_library_state();
    minimal::reset();
    if (!init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0)) std::fprintf(stderr, "bench: init_MCCS failed\n");
}

// A selection, the host's callback, the watcher installed with the default
// mode, and the table filled with `count` names from `name`, entry i having
// mode 1000 + i. The foreground application is `foreground`.
template <typename Name>
void watching(unsigned count, Name name, const std::u16string &foreground) {
    // Has to come first, because it resets the library and would undo the steps below.
    selected();
    PJT_SetCallback(&bench_host_callback);
    ovri_init_windows_evenet_hook(kDefaultMode);
    // Names count from 1 but modes from 0: app00001.exe gets mode 1000 and app00255.exe gets 1254.
    for (unsigned i = 0; i < count; ++i) ovri_set_app_string(name(i + 1).c_str(), kFirstEntryMode + i, 0);
    // The folder in front means that the watcher has to take the file name out of the path before
    // it can compare it.
    minimal::set_foreground_image(u"C:\\" + foreground);
}

void before_notification() {
    // Without this, a mode written by the previous run would still be there and would pass for the
    // work of this one.
    minimal::world().vcp[0xE0].current = kUnwritten;
    g_reports = 0;
    g_reported_name = nullptr;
}

// Collects both deviations instead of stopping at the first, so that one message shows whether the
// write, the callback or both went wrong.
std::string expect_mode(vcpb_dword mode, unsigned reports) {
    std::string problems;
    vcpb_dword written = minimal::world().vcp[0xE0].current;
    if (written != mode)
        problems += "VCP 0xE0 holds " + std::to_string(written) + ", expected " + std::to_string(mode) + "; ";
    if (g_reports != reports)
        problems += "callback called " + std::to_string(g_reports) + " times, expected " + std::to_string(reports) + "; ";
    return problems;
}

std::string expect(bool ok, const char *what) { return ok ? std::string() : std::string(what); }

// ---- Feature calls ----

void run_set_saturation() { g_sink = Projector_SET_Saturation(61); }
std::string check_set_saturation() {
    return expect(g_sink == 1 && minimal::world().vcp[0x8A].current == 61, "SetVCPFeature(0x8A, 61) did not happen");
}

// The values within each reading differ, in the order minimum, current, maximum, so a reader that
// swapped two outputs would fail its check.
void setup_readers() {
    selected();
    minimal::world().vcp[0x8A] = {0, 42, 100};
    minimal::world().vcp[0xE0] = {0, 3, 4};
    minimal::world().brightness = {5, 60, 90};
}
void run_get_saturation() { g_sink = Projector_GET_Saturation(&g_current, &g_maximum); }
std::string check_get_saturation() {
    return expect(g_sink == 1 && g_current == 42 && g_maximum == 100, "saturation not read");
}
void run_get_brightness() { g_sink = Projector_GET_Brightness(&g_minimum, &g_current, &g_maximum); }
std::string check_get_brightness() {
    return expect(g_sink == 1 && g_minimum == 5 && g_current == 60 && g_maximum == 90, "brightness not read");
}
void run_get_vcp_code() { g_sink = Projector_Get_VCP_code(0xE0, &g_current, &g_maximum); }
std::string check_get_vcp_code() {
    return expect(g_sink == 1 && g_current == 3 && g_maximum == 4, "VCP 0xE0 not read");
}

// ---- Capabilities ----

void setup_capabilities_200() {
    selected();
    minimal::set_capabilities(minimal::capabilities_of_length(200));
}
void setup_capabilities_32k() {
    selected();
    minimal::set_capabilities(minimal::capabilities_of_length(32 * 1024));
}
void run_capabilities() { g_sink = Projector_Get_VCP_Support_List(); }
std::string check_capabilities() {
    // One block is expected to be live after the call; a second would mean that the reply buffer
    // was kept.
    return expect(static_cast<bool>(g_sink) && minimal::world().live_blocks == 1,
                  "display mode not found, or the reply buffer not released");
}

// ---- Profile table ----

void setup_table_254() {
    selected();
    // Fills the table up to one entry short of 255, so that the timed call adds the 255th.
    for (unsigned i = 1; i <= 254; ++i) ovri_set_app_string(short_name(i).c_str(), kFirstEntryMode + i, 0);
}
const std::u16string &new_name() {
    // Built on the first call and kept, so later runs spend no time on making the string.
    static const std::u16string name = short_name(255);
    return name;
}
void run_set_app_string() { g_sink = ovri_set_app_string(new_name().c_str(), 5, 0); }
// Drops the entry just added: the table is back to 254 counted entries, and
// the slot that received it is no longer read.
void restore_table_254() { state().entry_count = 254; }
std::string check_set_app_string() {
    // Success is a zero result here, unlike the feature calls, which return 1. The count is 255
    // only until restore_table_254 has run.
    return expect(!static_cast<bool>(g_sink) && state().entry_count == 255, "the name was not added as entry 255");
}

// ---- Foreground notifications ----

void run_notification() {
    // Part of every run, not of the set-up, because each notification must start from an unwritten
    // VCP 0xE0 and a zero report count.
    before_notification();
    minimal::deliver(platform::EVENT_SYSTEM_FOREGROUND);
}

void setup_notify_empty() { watching(0, short_name, u"explorer.exe"); }
void setup_notify_empty_long() { watching(0, short_name, long_foreground()); }
// With an empty table the watcher is expected to write nothing at all, not even the default mode,
// and to make no report.
std::string check_notify_empty() { return expect_mode(kUnwritten, 0); }

void setup_notify_first() { watching(255, short_name, short_name(1)); }
std::string check_notify_first() {
    // One report and mode 1000 show that the first entry matched; the name passed to the callback
    // is compared as well.
    std::string problems = expect_mode(kFirstEntryMode, 1);
    if (utf8(g_reported_name) != "app00001.exe") problems += "callback got " + utf8(g_reported_name);
    return problems;
}

void setup_notify_last() { watching(255, short_name, short_name(255)); }
// The last of 255 entries has mode 1000 + 254 = 1254, which shows that the search went through to
// the end of the table.
std::string check_notify_last() { return expect_mode(kFirstEntryMode + 254, 1); }

void setup_notify_none() { watching(255, short_name, u"explorer.exe"); }
void setup_notify_none_long_prefix() {
    // Table and foreground names agree in 240 characters and differ at the 241st, a digit against
    // an x, so comparing from the front takes longest to tell them apart.
    watching(255, [](unsigned i) { return long_name(i); }, long_foreground());
}
void setup_notify_none_long_names() {
    // Same lengths as above, but the table names start with _ and the foreground name with l, so
    // the first character is enough to reject each.
    watching(255, [](unsigned i) { return long_name(i, u'_'); }, long_foreground());
}
// A filled table without a match still writes the default mode, 7, but does not call the host.
// This is what separates it from the empty table.
std::string check_notify_none() { return expect_mode(kDefaultMode, 0); }

}  // namespace

const std::vector<Scenario> &scenarios() {
    // Built once, on the first call, so the returned reference stays valid for later callers. In
    // each entry a null restore marks a run that can be repeated as it is.
    static const std::vector<Scenario> list = {
        {"set_saturation", "Projector_SET_Saturation: a setter (SetVCPFeature)", selected, run_set_saturation,
         nullptr, check_set_saturation},
        {"get_saturation", "Projector_GET_Saturation: a two-output reader", setup_readers, run_get_saturation,
         nullptr, check_get_saturation},
        {"get_brightness", "Projector_GET_Brightness: a three-output reader", setup_readers, run_get_brightness,
         nullptr, check_get_brightness},
        {"get_vcp_code", "Projector_Get_VCP_code: the generic reader", setup_readers, run_get_vcp_code, nullptr,
         check_get_vcp_code},
        {"capabilities_200", "Projector_Get_VCP_Support_List, 200-byte reply", setup_capabilities_200,
         run_capabilities, nullptr, check_capabilities},
        {"capabilities_32k", "Projector_Get_VCP_Support_List, 32 KiB reply", setup_capabilities_32k,
         run_capabilities, nullptr, check_capabilities},
        {"set_app_string_254", "ovri_set_app_string: a new 12-character name into 254 entries", setup_table_254,
         run_set_app_string, restore_table_254, check_set_app_string},
        {"notify_empty", "notification, empty table", setup_notify_empty, run_notification, nullptr,
         check_notify_empty},
        {"notify_empty_long", "notification, empty table, foreground name of 247 characters",
         setup_notify_empty_long, run_notification, nullptr, check_notify_empty},
        {"notify_255_first", "notification, 255 names of 12 characters, match on the first", setup_notify_first,
         run_notification, nullptr, check_notify_first},
        {"notify_255_last", "notification, 255 names of 12 characters, match on the last", setup_notify_last,
         run_notification, nullptr, check_notify_last},
        {"notify_255_none", "notification, 255 names of 12 characters, no match", setup_notify_none,
         run_notification, nullptr, check_notify_none},
        {"notify_255_none_prefix", "notification, 255 names of 247 characters sharing 240 with the foreground name",
         setup_notify_none_long_prefix, run_notification, nullptr, check_notify_none},
        {"notify_255_none_first_differs",
         "notification, 255 names of 247 characters differing from the foreground name in the first",
         setup_notify_none_long_names, run_notification, nullptr, check_notify_none},
    };
    return list;
}

void teardown() {
    // The watcher goes first, so that no notification can arrive while the callback and the
    // selected monitor are being taken away.
    ovri_unhook_windows_event();
    PJT_SetCallback(nullptr);
    FreePhysicalMonitor();
}

}  // namespace vcpb::bench
