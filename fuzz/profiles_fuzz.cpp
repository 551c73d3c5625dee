// The application profile table and the foreground watcher: random sequences
// of ovri_set_app_string, ovri_delete_AppfromList, init_AppSync, hook
// installation and removal, _PJT_SetCallback@4 (with a host callback that
// re-enters the library in random ways), _PJT_SetAppNameCallback@0,
// foreground and other events from random windows, selection and release,
// injected platform faults and a table filled to its capacity. Names are
// empty, 259 and 260 units long, non-ASCII, in mixed case, or null.
//
// A small reference model of the table, the hooks and the watcher predicts
// every result, every VCP 0xE0 write, every call of the host's callback and
// the results of the calls the callback makes; after every step no process
// handle is open, exactly the hooks the model expects are installed and the
// world's handle checks hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "common/utf.h"
#include "platform/backends.h"
#include "platform/simulated/world.h"
#include "state.h"
#include "vcpbridge.h"

namespace vcpb::fuzz {
namespace {

using sim::Fault;
namespace p = platform;
// The simulated backend's own operations, called directly.
const p::Platform &simulated = p::simulated_platform;
using Name = std::optional<std::u16string>;

constexpr p::DWORD kForeground = 0x03, kMinimizeEnd = 0x17;

// ---- Names ----

// An executable name from a small pool, with the case of its ASCII letters
// flipped where the mask says; nothing for a null pointer.
Name pick_name(FuzzedDataProvider &in) {
    std::u16string name;
    switch (in.ConsumeIntegralInRange<int>(0, 11)) {
        case 0: name = u"game.exe"; break;
        case 1: name = u"editor.exe"; break;
        case 2: name = u"tool.EXE"; break;
        case 3: name = u""; break;
        case 4: name = u"\u00C4pp.exe"; break;  // upper-case A with diaeresis: not folded
        case 5: name = u"\u00E4pp.exe"; break;
        case 6: name = std::u16string(255, u'n') + u".exe"; break;  // 259 units: the longest
        case 7: name = std::u16string(256, u'n') + u".exe"; break;  // 260: one too many
        case 8: name = u"@[`{.exe"; break;                           // the neighbours of A-Z and a-z
        case 9: name = u"app.exe"; break;
        case 10: name = u"APP.EXE\u0130"; break;                     // dotted capital I
        default: return std::nullopt;
    }
    const auto mask = in.ConsumeIntegral<uint8_t>();
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!((mask >> (i % 8)) & 1)) continue;
        char16_t &c = name[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
        else if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
    }
    return name;
}

std::string shown(const Name &name) {
    if (!name) return "null";
    if (name->size() > 40) return "<" + std::to_string(name->size()) + " units>";
    return "\"" + vcpb::utf::to_utf8(*name) + "\"";
}

// The model's own searches run often on a full table; their coverage would
// only slow the fuzzer down.
#define VCPB_FUZZ_REFERENCE __attribute__((no_sanitize("coverage")))

VCPB_FUZZ_REFERENCE char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c; }

VCPB_FUZZ_REFERENCE bool equal_ignoring_ascii_case(const std::u16string &a, const std::u16string &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool fits(const Name &name) { return name && name->size() <= 259; }

// The last component of a path, as the platform's path helper finds it.
std::u16string file_name_of(const std::u16string &path) {
    auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    std::size_t last = 0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i)
        if ((separator(path[i]) || path[i] == u':') && !separator(path[i + 1])) last = i + 1;
    return path.substr(last);
}

// ---- The host's callback ----

// What the callback does, in this order, when the library calls it (not when
// it is re-entered from within itself).
enum Action : uint8_t {
    kEmptyTable = 1 << 0,      // init_AppSync()
    kDeleteName = 1 << 1,      // ovri_delete_AppfromList(name it was given)
    kStoreName = 1 << 2,       // ovri_set_app_string(name it was given, 7, 0)
    kReportName = 1 << 3,      // _PJT_SetAppNameCallback@0(): re-enters the callback
    kUnhook = 1 << 4,          // ovri_unhook_windows_event()
    kRemoveCallback = 1 << 5,  // _PJT_SetCallback@4(null)
    kRelease = 1 << 6,         // FreePhysicalMonitor()
    kReinstall = 1 << 7,       // ovri_init_windows_evenet_hook(reinstall mode)
};

struct HostCallback {
    uint8_t actions = 0;
    int32_t result = 0;
    p::DWORD reinstall_mode = 0;
    int depth = 0;
    std::vector<Name> heard;         // every name it was given
    std::vector<int64_t> nested;     // results of the calls it made
};

HostCallback g_host;

int32_t VCPB_STDCALL host_callback(const vcpb_wchar_t *name) {
    g_host.heard.push_back(name ? Name(name) : std::nullopt);
    if (g_host.depth > 0) return g_host.result;
    ++g_host.depth;
    const uint8_t a = g_host.actions;
    // The pointer the library gave is passed straight back, as a host would.
    if (a & kEmptyTable) init_AppSync();
    if (a & kDeleteName) g_host.nested.push_back(ovri_delete_AppfromList(name));
    if (a & kStoreName) g_host.nested.push_back(ovri_set_app_string(name, 7, 0));
    if (a & kReportName) g_host.nested.push_back(PJT_SetAppNameCallback());
    if (a & kUnhook) g_host.nested.push_back(ovri_unhook_windows_event());
    if (a & kRemoveCallback) PJT_SetCallback(nullptr);
    if (a & kRelease) FreePhysicalMonitor();
    if (a & kReinstall) g_host.nested.push_back(ovri_init_windows_evenet_hook(g_host.reinstall_mode));
    --g_host.depth;
    return g_host.result;
}

// ---- The reference model ----

struct App {
    std::u16string image_path;
    bool openable, query_fails;
};

struct Model {
    FaultPlans faults;
    std::vector<std::pair<std::u16string, p::DWORD>> table;  // the counted entries
    p::DWORD default_mode = 0;
    std::vector<bool> hooks;  // every platform hook ever installed: still installed?
    std::optional<std::size_t> held;
    bool callback = false;
    HostCallback host;  // the callback's settings; its records are the predictions
    Name foreground_name;
    bool matched = false;
    bool selected = false;
    std::vector<p::DWORD> writes;  // predicted for the current step

    VCPB_FUZZ_REFERENCE int find(const std::u16string &name) const {
        for (std::size_t i = 0; i < table.size(); ++i)
            if (equal_ignoring_ascii_case(table[i].first, name)) return static_cast<int>(i);
        return -1;
    }

    bool set(const Name &name, p::DWORD mode, int32_t keep) {
        if (!fits(name)) return false;
        const p::DWORD resolved = mode == 99 ? default_mode : mode;
        int i = find(*name);
        if (i >= 0) {
            if (keep == 0) table[i].second = resolved;
            return true;
        }
        if (table.size() < 255) table.push_back({*name, resolved});  // else only the spare slot
        return false;
    }

    VCPB_FUZZ_REFERENCE bool remove(const Name &name) {
        if (!fits(name)) return false;
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i].first == *name) {
                table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        return false;
    }

    void empty() {
        table.clear();
        matched = false;
    }

    int32_t unhook_held() {
        if (!held) return 0;
        const std::size_t h = *held;
        held.reset();
        const auto f = faults.take("UnhookWinEvent");
        if (failed(f)) return 0;  // the platform keeps the hook
        hooks[h] = false;
        return f == Fault::returns_other_nonzero ? sim::kOtherNonzero : 1;
    }

    bool install(p::DWORD mode) {
        default_mode = mode;
        if (held) unhook_held();
        if (faults.take("SetWinEventHook") == Fault::fails) return false;
        hooks.push_back(true);
        held = hooks.size() - 1;
        return true;
    }

    int32_t unhook() {
        foreground_name.reset();
        return unhook_held();
    }

    int32_t report() { return callback ? invoke(foreground_name) : 0; }

    int32_t invoke(const Name &name) {
        host.heard.push_back(name);
        if (host.depth > 0) return host.result;
        ++host.depth;
        const uint8_t a = host.actions;
        if (a & kEmptyTable) empty();
        if (a & kDeleteName) host.nested.push_back(remove(name));
        if (a & kStoreName) host.nested.push_back(set(name, 7, 0));
        if (a & kReportName) host.nested.push_back(report());
        if (a & kUnhook) host.nested.push_back(unhook());
        if (a & kRemoveCallback) callback = false;
        if (a & kRelease) selected = false;
        if (a & kReinstall) host.nested.push_back(install(host.reinstall_mode));
        --host.depth;
        return host.result;
    }

    void write(p::DWORD mode) {
        if (!selected) return;  // skipped: no handle to write to
        faults.take("SetVCPFeature");
        writes.push_back(mode);
    }

    // One hook's notification. `owner` is the foreground window's process, or
    // nothing when there is no foreground window.
    void notify(p::DWORD event, const App *owner) {
        if (event != kForeground && event != kMinimizeEnd) return;
        if (!owner) return;
        if (faults.take("GetWindowThreadProcessId") == Fault::fails) return;  // no process id
        if (failed(faults.take("OpenProcess")) || !owner->openable) {
            write(default_mode);
            return;
        }
        const auto query = faults.take("QueryFullProcessImageNameW");
        if (failed(query) || owner->query_fails || owner->image_path.size() + 1 > 260) {
            write(default_mode);
            return;
        }
        foreground_name = file_name_of(owner->image_path);
        if (table.empty()) return;
        matched = false;
        const int i = find(*foreground_name);
        if (i >= 0) {
            write(table[i].second);
            matched = true;
            if (callback) invoke(foreground_name);
        }
        if (!matched) write(default_mode);
    }

    // An event as the desktop delivers it: to every hook installed when it is
    // raised and still installed at its turn, unless the host raised it.
    void raise(p::DWORD event, bool from_host, const App *owner) {
        if (from_host || event < kForeground || event > kMinimizeEnd) return;
        const std::size_t installed = hooks.size();
        for (std::size_t i = 0; i < installed; ++i)
            if (hooks[i]) notify(event, owner);
    }

    std::size_t live_hooks() const {
        std::size_t n = 0;
        for (bool live : hooks) n += live ? 1 : 0;
        return n;
    }
};

std::vector<p::DWORD> display_mode_writes(const sim::World &world, std::size_t from) {
    std::vector<p::DWORD> out;
    for (std::size_t i = from; i < world.calls().size(); ++i) {
        const auto &c = world.calls()[i];
        const auto at = c.text.find(", 0xE0, ");
        if (c.operation == "SetVCPFeature" && at != std::string::npos)
            out.push_back(static_cast<p::DWORD>(std::stoul(c.text.substr(at + 8))));
    }
    return out;
}

template <typename T>
std::string listed(const std::vector<T> &items) {
    std::string out;
    for (const auto &item : items) {
        if constexpr (std::is_same_v<T, Name>) out += (out.empty() ? "" : " ") + shown(item);
        else out += (out.empty() ? "" : " ") + std::to_string(item);
    }
    return "[" + out + "]";
}

// One input, checked against the reference.
int one_input(FuzzedDataProvider &in) {

    Run run;
    sim::World &world = run.world;
    g_host = HostCallback{};
    world.addDisplay(u"\\\\.\\DISPLAY1");
    sim::Desktop &desk = world.desktop;

    // Applications: index 0 is the host itself, whose events no hook gets.
    std::vector<App> apps = {{desk.host().image_path, true, false}};
    std::vector<p::HWND> windows = {desk.host().main_window};
    const int count = in.ConsumeIntegralInRange<int>(0, 5);
    for (int i = 0; i < count; ++i) {
        const std::u16string file = pick_name(in).value_or(u"app.exe");
        App app{in.ConsumeBool() ? u"C:\\Apps\\" + file : file, in.ConsumeIntegralInRange<int>(0, 7) != 0,
                in.ConsumeIntegralInRange<int>(0, 7) == 0};
        auto &proc = desk.add_application(app.image_path);
        proc.openable = app.openable;
        proc.image_query_fails = app.query_fails;
        apps.push_back(app);
        windows.push_back(proc.main_window);
    }

    Model model;
    std::size_t fill_serial = 0;  // each filled name is new
    int64_t result = 0, expected = 0;
    const std::string &trail = run.trail();
    auto step_once = [&](std::size_t) -> std::optional<std::string> {
        model.writes.clear();
        model.host.heard.clear();
        model.host.nested.clear();
        g_host.heard.clear();
        g_host.nested.clear();
        std::string step;
        result = expected = 0;
        switch (in.ConsumeIntegralInRange<int>(0, 14)) {
            case 0:
            case 1: {
                const Name name = pick_name(in);
                p::DWORD mode = in.PickValueInArray<p::DWORD>({99, 0, 4, 5});
                if (!in.ConsumeBool()) mode = in.ConsumeIntegral<p::DWORD>();
                const int32_t keep = in.PickValueInArray<int32_t>({0, 1, 0x100, INT32_MIN});
                step = "ovri_set_app_string(" + shown(name) + ", " + std::to_string(mode) + ", " +
                       std::to_string(keep) + ")";
                expected = model.set(name, mode, keep);
                result = ovri_set_app_string(name ? name->c_str() : nullptr, mode, keep);
                break;
            }
            case 2: {
                const Name name = pick_name(in);
                step = "ovri_delete_AppfromList(" + shown(name) + ")";
                expected = model.remove(name);
                result = ovri_delete_AppfromList(name ? name->c_str() : nullptr);
                break;
            }
            case 3:
                step = "init_AppSync()";
                model.empty();
                init_AppSync();
                break;
            case 4: {
                const p::DWORD mode = in.PickValueInArray<p::DWORD>({1, 2, 99, 0xFFFFFFFF});
                step = "ovri_init_windows_evenet_hook(" + std::to_string(mode) + ")";
                expected = model.install(mode);
                result = ovri_init_windows_evenet_hook(mode);
                break;
            }
            case 5:
                step = "ovri_unhook_windows_event()";
                expected = model.unhook();
                result = ovri_unhook_windows_event();
                break;
            case 6: {
                if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
                    step = "_PJT_SetCallback@4(null)";
                    model.callback = false;
                    PJT_SetCallback(nullptr);
                    break;
                }
                model.host.actions = in.ConsumeIntegral<uint8_t>();
                model.host.result = in.PickValueInArray<int32_t>({0, 1, -1, 0x12345678});
                model.host.reinstall_mode = in.PickValueInArray<p::DWORD>({3, 99});
                g_host.actions = model.host.actions;
                g_host.result = model.host.result;
                g_host.reinstall_mode = model.host.reinstall_mode;
                step = "_PJT_SetCallback@4(callback with actions " + std::to_string(model.host.actions) + ")";
                model.callback = true;
                PJT_SetCallback(host_callback);
                break;
            }
            case 7:
            case 8:
            case 9: {
                // The foreground window (or none) and the window the event
                // comes from need not be the same.
                const std::size_t front = in.ConsumeIntegralInRange<std::size_t>(0, apps.size());
                const std::size_t source = in.ConsumeIntegralInRange<std::size_t>(0, apps.size() - 1);
                const p::DWORD event =
                    in.ConsumeBool() ? kForeground
                                     : in.PickValueInArray<p::DWORD>({kMinimizeEnd, 0x0A, 0x02, 0x18, 0x8000});
                step = "event " + sim::hex(event) + " from window " + std::to_string(source) + ", foreground " +
                       (front == apps.size() ? std::string("none") : std::to_string(front));
                // A platform that refuses every removal keeps each hook the
                // library lets go of; with a callback that reinstalls the
                // watcher, every event then doubles the hooks. Past a few the
                // input only grows slower, not more telling.
                if (model.live_hooks() > 4) {
                    step += " (not raised: " + std::to_string(model.live_hooks()) + " hooks)";
                    break;
                }
                desk.set_foreground(front == apps.size() ? nullptr : windows[front]);
                model.raise(event, source == 0, front == apps.size() ? nullptr : &apps[front]);
                desk.raise_event(event, windows[source]);
                break;
            }
            case 10:
                step = "_PJT_SetAppNameCallback@0()";
                expected = model.report();
                result = PJT_SetAppNameCallback();
                break;
            case 11:
                if (in.ConsumeBool()) {
                    step = "init_MCCS";
                    model.selected = true;
                    result = init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0);
                    expected = 1;
                } else {
                    step = "FreePhysicalMonitor";
                    model.selected = false;
                    FreePhysicalMonitor();
                }
                break;
            case 12: {
                const char *op = in.PickValueInArray({"SetWinEventHook", "UnhookWinEvent", "GetWindowThreadProcessId",
                                                      "OpenProcess", "QueryFullProcessImageNameW", "SetVCPFeature"});
                const Fault fault =
                    in.PickValueInArray({Fault::fails, Fault::fails_after_writing, Fault::returns_other_nonzero});
                const int times = in.PickValueInArray({1, 1, 2, -1});
                step = std::string("inject(") + op + ", " + std::to_string(static_cast<int>(fault)) + ", " +
                       std::to_string(times) + ")";
                world.inject(op, fault, times);
                model.faults.inject(op, fault, times);
                break;
            }
            case 13: {
                // Up to the capacity and past it: the names beyond 255 go to
                // the spare slot, uncounted.
                const std::size_t target = in.ConsumeIntegralInRange<std::size_t>(250, 258);
                step = "fill the table towards " + std::to_string(target);
                for (std::size_t k = model.table.size(); k < target; ++k, ++fill_serial) {
                    // Distinct in their first units, so that searches stay quick.
                    std::u16string name;
                    for (std::size_t n = fill_serial; name.size() < 3; n /= 26)
                        name.push_back(static_cast<char16_t>(u'a' + n % 26));
                    name += u"fill.exe";
                    const bool want = model.set(name, 2, 0);
                    if (ovri_set_app_string(name.c_str(), 2, 0) != want) fail(trail + step + ": " + vcpb::utf::to_utf8(name));
                }
                break;
            }
            default:
                step = "print_App_list()";
                print_App_list();
                break;
        }
        return step;
    };
    run.steps(in, 64, step_once, [&](std::size_t first_call, const std::string &trail) {
        require(result == expected,
                trail + "result " + std::to_string(result) + ", expected " + std::to_string(expected));
        const auto writes = display_mode_writes(world, first_call);
        require(writes == model.writes,
                trail + "display-mode writes " + listed(writes) + ", expected " + listed(model.writes));
        require(g_host.heard == model.host.heard,
                trail + "callback heard " + listed(g_host.heard) + ", expected " + listed(model.host.heard));
        require(g_host.nested == model.host.nested,
                trail + "callback's calls returned " + listed(g_host.nested) + ", expected " +
                    listed(model.host.nested));
        require(desk.open_process_handles() == 0, trail + "a process handle was left open");
        require(desk.installed_hooks().size() == model.live_hooks(),
                trail + "installed hooks " + std::to_string(desk.installed_hooks().size()) + ", expected " +
                    std::to_string(model.live_hooks()));
    });

    // Remove what is left, including hooks whose removal the platform refused
    // (the library hands a handle back only once).
    ovri_unhook_windows_event();
    world.clear_faults();
    for (const auto &hook : desk.installed_hooks()) simulated.UnhookWinEvent(hook.handle);
    FreePhysicalMonitor();
    run.finish("at the end");
    return 0;
}

}  // namespace
}  // namespace vcpb::fuzz

VCPB_FUZZ_TARGET(vcpb::fuzz::one_input)
