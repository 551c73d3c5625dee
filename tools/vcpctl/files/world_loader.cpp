/*
 * Builds a simulated world from a JSON description: displays with their physical monitors, the
 * topology, applications, injected faults and a script of foreground changes. load_world writes to
 * the world as it reads, so a description refused halfway leaves it partly filled. A script is
 * only checked and recorded as a ScriptPlan by load_script; add_script later applies that plan to
 * a world and resolves its steps to windows. An index keyed by folded file name passes through all
 * of these, so that one file name means one application, and a running count of entries keeps the
 * whole under one limit.
 */
#include "files/world_loader.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "base/failure.h"
#include "files/json_reader.h"
#include "base/text.h"
#include "files/world_monitors.h"

namespace vcpctl {

namespace sim = vcpb::sim;
namespace p = vcpb::platform;

namespace {

// What the platform's records keep of a name, before the terminator.
constexpr std::size_t kDeviceNameUnits = 31;   // MONITORINFOEXW.szDevice, DISPLAY_DEVICEW.DeviceName
constexpr std::size_t kDescriptionUnits = 127;  // PHYSICAL_MONITOR.szPhysicalMonitorDescription
constexpr std::size_t kDeviceIdUnits = 127;     // DISPLAY_DEVICEW.DeviceID

// to_wide returns the program's own wide string, while the simulated platform takes
// std::u16string; the units are copied across one by one.
std::u16string u16(const std::string &utf8) {
    auto wide = to_wide(utf8);
    return std::u16string(wide.begin(), wide.end());
}

std::string utf8(const std::u16string &text) { return to_utf8(WideString(text.begin(), text.end())); }

// Letters A to Z folded, as the library folds executable names.
template <typename Text>
Text folded(Text text) {
    // Other letters stay as they are. On UTF-8 text this is harmless, since the bytes of a
    // multibyte character are all above 0x7F.
    for (auto &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<typename Text::value_type>(c - 'A' + 'a');
    return text;
}

// A string the platform can hold as a name: no NUL, and at most `units`
// UTF-16 units.
std::u16string platform_name(const JsonNode &n, std::size_t units) {
    // The length is measured after the conversion, so a character outside the basic plane counts
    // as two units.
    std::string text = n.string();
    if (text.find('\0') != std::string::npos) n.fail("holds a NUL character, which would end the name on the platform");
    std::u16string name = u16(text);
    if (name.size() > units)
        n.fail("is " + std::to_string(name.size()) + " UTF-16 units long; the platform keeps at most " +
               std::to_string(units));
    return name;
}

// "C:\Games\a.exe" and "C:a.exe" both give "a.exe". A path that ends in a separator gives an empty
// name, which application_name refuses.
std::u16string file_name_of(const std::u16string &path) {
    auto at = path.find_last_of(u"\\/:");
    return at == std::u16string::npos ? path : path.substr(at + 1);
}

// An application's name as a step or an image path gives it.
struct ApplicationName {
    std::u16string path;       // as given: an image path, or a file name alone
    std::u16string file_name;  // its last component
    std::string key;           // the file name as the index holds it
    // file_name is the tail of path, so the two differ in length exactly when path holds a
    // separator.
    bool is_path() const { return path.size() != file_name.size(); }
};

ApplicationName application_name(const JsonNode &n) {
    ApplicationName name;
    // SIZE_MAX lifts the length limit, which leaves only the check for a NUL.
    name.path = platform_name(n, SIZE_MAX);
    name.file_name = file_name_of(name.path);
    if (name.file_name.empty()) n.fail("names no executable file (nothing after the last \\, / or :)");
    name.key = folded(utf8(name.file_name));
    return name;
}

// Names both applications and where the first was given, since the two may come from different
// parts of the description, or the first may be this tool itself.
[[noreturn]] void second_application(const JsonNode &n, const ApplicationName &name, const ApplicationEntry &first) {
    n.fail("a second application of the file name '" + utf8(name.file_name) + "' besides '" +
           utf8(first.image_path) + "' (" + first.where +
           "); the watcher tells applications apart by file name alone, ignoring case");
}

// Compares the text only: "C:\a.exe" equals "c:\A.EXE", but not "C:/a.exe", as separators are not
// unified.
bool same_path(const std::u16string &a, const std::u16string &b) { return folded(a) == folded(b); }

// Counts `count` more entries against the world's limit, refusing them at n
// when they would pass it.
void take_entries(std::size_t &entries, const JsonNode &n, std::size_t count) {
    // Subtracting avoids the overflow that entries + count could have. It needs entries to be
    // within the limit already, which holds because entries grows here only after this test.
    if (count > kMostWorldEntries - entries)
        n.fail("the world would hold more than " + std::to_string(kMostWorldEntries) +
               " displays, physical monitors, applications and script steps in all, the most vcpctl loads");
    entries += count;
}

// A named reading is the VCP cell of its code, with the minimum the
// platform's named readers report.
sim::VcpValue reading(const JsonNode &n, sim::VcpValue v) {
    // v comes in as the cell's present contents, so a key left out keeps what the cell had.
    n.only_keys({"minimum", "current", "maximum"});
    if (n.has("minimum")) v.minimum = n["minimum"].u32();
    if (n.has("current")) v.current = n["current"].u32();
    if (n.has("maximum")) v.maximum = n["maximum"].u32();
    return v;
}

// Fills a monitor that the world already holds; keys left out keep its defaults. identity stays
// empty unless the description gives an edid.
void load_physical(sim::PhysicalMonitor &pm, std::optional<MonitorIdentity> &identity, const JsonNode &n) {
    n.only_keys({"description", "brightness", "contrast", "red_gain", "green_gain", "blue_gain", "vcp", "capabilities",
                 "edid"});
    if (n.has("description")) pm.description = platform_name(n["description"], kDescriptionUnits);
    // An empty string means the code has not been given. The named readings and the vcp object
    // share this table, so a code given by both is refused, and so are two spellings of one code
    // within vcp.
    std::array<std::string, 256> keys{};  // the key that gave each code
    const std::pair<const char *, uint8_t> named[] = {{"brightness", sim::kBrightnessCode},
                                                      {"contrast", sim::kContrastCode},
                                                      {"red_gain", sim::kGainCodes[0]},
                                                      {"green_gain", sim::kGainCodes[1]},
                                                      {"blue_gain", sim::kGainCodes[2]}};
    for (auto [key, code] : named) {
        if (!n.has(key)) continue;
        pm.vcp[code] = reading(n[key], pm.vcp[code]);
        keys[code] = key;
    }
    if (n.has("vcp")) {
        auto vcp = n["vcp"];
        if (!vcp.is_object()) vcp.fail("expected an object of VCP codes");
        vcp.for_each_member([&](const std::string &key, const JsonNode &code_node) {
            uint8_t code;
            // The parser's message is raised again through the node, which adds where in the
            // description the key stands.
            try {
                code = parse_vcp_code(key, "a VCP code key");
            } catch (const Error &e) {
                code_node.fail(e.message());
            }
            if (!keys[code].empty())
                code_node.fail("VCP " + hex_code(code) + " is given twice (also as '" + keys[code] + "')");
            keys[code] = key;
            code_node.only_keys({"current", "maximum"});
            // A missing current or maximum becomes 0 here, whereas a named reading keeps the
            // cell's earlier number.
            pm.set_vcp(code, code_node.has("current") ? code_node["current"].u32() : 0,
                       code_node.has("maximum") ? code_node["maximum"].u32() : 0);
        });
    }
    if (n.has("capabilities")) pm.set_capabilities(capabilities_bytes(n["capabilities"]));
    if (n.has("edid")) identity = edid_identity(n["edid"]);
}

// The words are matched exactly, case included. An absent fault key never gets here: load_faults
// then uses `fails`.
sim::Fault fault_kind(const JsonNode &n) {
    std::string kind = n.string();
    if (kind == "fails") return sim::Fault::fails;
    if (kind == "fails-after-writing") return sim::Fault::fails_after_writing;
    if (kind == "returns-other-nonzero") return sim::Fault::returns_other_nonzero;
    n.fail("unknown fault '" + kind + "' (fails, fails-after-writing, returns-other-nonzero)");
}

p::DISPLAYCONFIG_TOPOLOGY_ID topology(const JsonNode &n) {
    std::string name = n.string();
    if (name == "internal") return p::DISPLAYCONFIG_TOPOLOGY_INTERNAL;
    if (name == "clone") return p::DISPLAYCONFIG_TOPOLOGY_CLONE;
    if (name == "extend") return p::DISPLAYCONFIG_TOPOLOGY_EXTEND;
    if (name == "external") return p::DISPLAYCONFIG_TOPOLOGY_EXTERNAL;
    n.fail("unknown topology '" + name + "' (internal, clone, extend, external)");
}

// The position of a display in the list is its index in error messages and, with that of the
// monitor, the key of its identity.
void load_displays(sim::World &world, LoadedWorld &loaded, const JsonNode &displays) {
    std::unordered_map<std::string, std::size_t> first_of_key;
    // Counted before a display is added, so a list that is too long is refused before the world
    // grows.
    take_entries(loaded.entries, displays, displays.size());
    for (std::size_t i = 0; i < displays.size(); ++i) {
        auto d = displays.at(i);
        d.only_keys({"device", "physical_monitors", "device_id", "device_state_flags"});
        auto device = d["device"];
        auto name = platform_name(device, kDeviceNameUnits);
        if (name.empty()) device.fail("a display needs a device name");
        // device_key gives names that -d cannot tell apart the same key. The index stored with it
        // lets the message point at the earlier display.
        auto [first, added] = first_of_key.emplace(device_key(device.string()), i);
        if (!added)
            device.fail("the same name as displays[" + std::to_string(first->second) +
                        "].device, ignoring case and the \\\\.\\ prefix as -d does");
        // Without the key a display still takes one entry for a physical monitor. With it, it
        // takes as many as are listed: a display listing three monitors takes 1 + 3 = 4 entries,
        // one with an empty list just 1.
        if (!d.has("physical_monitors")) take_entries(loaded.entries, d, 1);
        auto &display = world.addDisplay(name);
        if (d.has("physical_monitors")) {
            auto pms = d["physical_monitors"];
            // Both limits are tested before display.physical() is asked for that many monitors.
            if (pms.size() > kMostPhysicalMonitors)
                pms.fail("holds " + std::to_string(pms.size()) + " physical monitors; a display has at most " +
                         std::to_string(kMostPhysicalMonitors));
            take_entries(loaded.entries, pms, pms.size());
            display.physical(pms.size());
            for (std::size_t k = 0; k < pms.size(); ++k) {
                std::optional<MonitorIdentity> identity;
                load_physical(display.monitor(k), identity, pms.at(k));
                // Kept only for monitors with an edid, under the pair of display index and monitor
                // index, both counted from 0.
                if (identity) loaded.identities.emplace(std::make_pair(i, k), std::move(*identity));
            }
        }
        // The display device behind the display monitor: an adapter of the
        // same name (no other has it) with one display on it.
        if (d.has("device_id")) {
            auto &adapter = world.devices.add_adapter(name);
            // Unless flags are given, the display device is active and attached.
            p::DWORD flags = d.has("device_state_flags") ? d["device_state_flags"].u32()
                                                         : p::DISPLAY_DEVICE_ACTIVE | sim::kDisplayAttached;
            adapter.add_display(platform_name(d["device_id"], kDeviceIdUnits), flags);
        } else if (d.has("device_state_flags")) {
            // Without a device_id no display device is added, so flags alone would have no effect;
            // they are refused instead of ignored.
            d.fail("device_state_flags needs a device_id");
        }
    }
}

// Adds each application to the desktop and to the index, where scripts find it by file name.
void load_applications(sim::World &world, LoadedWorld &loaded, const JsonNode &list) {
    ApplicationIndex &index = loaded.applications;
    take_entries(loaded.entries, list, list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto a = list.at(i);
        a.only_keys({"image_path", "openable"});
        auto path = a["image_path"];
        auto name = application_name(path);
        auto found = index.find(name.key);
        // The index already holds the host's process when load_world calls this, so listing an
        // application with this tool's own file name is refused as well.
        if (found != index.end()) second_application(path, name, found->second);
        auto &process = world.desktop.add_application(name.path);
        if (a.has("openable")) process.openable = a["openable"].boolean();
        // A process id other than 0 marks an application that exists in the world; the last field
        // matters only for those a script adds.
        index.emplace(name.key, ApplicationEntry{name.path, a.path(), process.id, 0});
    }
}

// Plans at most one fault for each operation.
void load_faults(sim::World &world, const JsonNode &faults) {
    std::unordered_map<std::string, std::string> first_of_operation;
    for (std::size_t i = 0; i < faults.size(); ++i) {
        auto f = faults.at(i);
        f.only_keys({"operation", "fault", "times"});
        auto operation = f["operation"];
        std::string op = operation.string();
        if (!sim::is_injectable(op))
            operation.fail("no fault can be injected into '" + op + "' (not a platform operation that can fail)");
        // A second plan would replace the first.
        auto [first, added] = first_of_operation.emplace(op, f.path());
        if (!added) operation.fail("a second fault for " + op + " (the first is " + first->second + ")");
        // Without `times` the fault applies to every call, which is what -1 stands for. 0 and
        // other negative numbers are refused.
        int times = f.has("times") ? f["times"].i32() : -1;
        if (times == 0 || times < -1) f["times"].fail("expected a number of calls, or -1 for every call");
        world.inject(op, f.has("fault") ? fault_kind(f["fault"]) : sim::Fault::fails, times);
    }
}

// The applications a script sees: the world's, and its own so far.
class ScriptApplications {
   public:
    // Keeps a reference to the world's index, which has to outlive this object. New applications
    // go to own_ alone, so checking a script does not change the index.
    explicit ScriptApplications(const ApplicationIndex &world) : world_(world) {}

    // Returns null when neither index has the key. The order of the two lookups does not decide
    // anything, as callers add a name only after find() returned null for it.
    const ApplicationEntry *find(const std::string &key) const {
        auto own = own_.find(key);
        if (own != own_.end()) return &own->second;
        auto theirs = world_.find(key);
        return theirs == world_.end() ? nullptr : &theirs->second;
    }
    const ApplicationEntry &add(ScriptPlan &plan, const ApplicationName &name, std::optional<bool> openable,
                                const std::string &where) {
        // Appended first, so that size() - 1 below is the new record's position: 0 for the first
        // one in an empty plan. The process id of 0 says that no process exists yet; add_script
        // creates it.
        plan.applications.push_back({name.path, openable, 0});
        return own_.emplace(name.key, ApplicationEntry{name.path, where, 0, plan.applications.size() - 1})
            .first->second;
    }

   private:
    const ApplicationIndex &world_;
    ApplicationIndex own_;
};

// Handles the script's own list of applications. Unlike in load_applications, naming one that is
// already there is allowed if the path is the same, and then only `openable` is taken from it.
void load_script_applications(ScriptPlan &plan, ScriptApplications &known, std::size_t &entries,
                              const JsonNode &list) {
    take_entries(entries, list, list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto a = list.at(i);
        a.only_keys({"image_path", "openable"});
        auto path = a["image_path"];
        auto name = application_name(path);
        std::optional<bool> openable;
        if (a.has("openable")) openable = a["openable"].boolean();
        const ApplicationEntry *entry = known.find(name.key);
        if (!entry) {
            known.add(plan, name, openable, a.path());
            continue;
        }
        // One already there: the script says only whether it can be opened.
        if (!same_path(entry->image_path, name.path)) second_application(path, name, *entry);
        if (!openable) continue;
        // An application of the world gets a record of its own with its process id, for add_script
        // to change the existing process. One that this script adds already has a record, which is
        // updated in place. If either is listed repeatedly, the last `openable` counts.
        if (entry->process_id)
            plan.applications.push_back({name.path, openable, entry->process_id});
        else
            plan.applications[entry->added].openable = openable;
    }
}

// Resolves the application of one step. A bare file name matches whatever path the known
// application has, while a full path must be the same: with "C:\Games\a.exe" known, "a.exe" finds
// it and "D:\a.exe" is refused.
ScriptPlan::Step step_for(ScriptPlan &plan, ScriptApplications &known, const JsonNode &n, p::DWORD event) {
    auto name = application_name(n);
    const ApplicationEntry *entry = known.find(name.key);
    if (entry && name.is_path() && !same_path(entry->image_path, name.path)) second_application(n, name, *entry);
    // The first step to name an unknown application adds it, and later steps then find that one.
    if (!entry) entry = &known.add(plan, name, std::nullopt, n.path());
    // The name is taken from the known application's path, so steps that spell it in different
    // case still report it alike.
    ScriptPlan::Step step{event, entry->process_id ? ScriptPlan::Window::existing : ScriptPlan::Window::added,
                          entry->process_id, entry->added, utf8(file_name_of(entry->image_path))};
    return step;
}

// Turns each element into one step, in order. A plain string is short for an object with just that
// application and the foreground event.
void load_steps(ScriptPlan &plan, ScriptApplications &known, std::size_t &entries, const JsonNode &steps) {
    if (!steps.is_array()) steps.fail("expected an array of foreground changes");
    take_entries(entries, steps, steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto s = steps.at(i);
        if (s.is_string()) {
            plan.steps.push_back(step_for(plan, known, s, p::EVENT_SYSTEM_FOREGROUND));
            continue;
        }
        s.only_keys({"application", "host", "event"});
        p::DWORD event = p::EVENT_SYSTEM_FOREGROUND;
        if (s.has("event")) {
            auto e = s["event"];
            // The two named events can be given as words, any other as its number.
            if (e.is_string()) {
                if (e.string() == "foreground")
                    event = p::EVENT_SYSTEM_FOREGROUND;
                else if (e.string() == "minimize-end")
                    event = p::EVENT_SYSTEM_MINIMIZEEND;
                else
                    e.fail("unknown event '" + e.string() + "' (foreground, minimize-end, or an event number)");
            } else {
                event = e.u32();
            }
        }
        // "host": false counts as leaving the key out, so such a step still needs an application.
        bool host = s.has("host") && s["host"].boolean();
        if (s.has("application")) {
            if (host) s.fail("give either application or host");
            auto app = s["application"];
            // null is a value in its own right here, a change to no window at all; a missing key
            // is an error.
            if (app.is_null())
                plan.steps.push_back({event, ScriptPlan::Window::none, 0, 0, {}});
            else
                plan.steps.push_back(step_for(plan, known, app, event));
        } else if (host) {
            plan.steps.push_back({event, ScriptPlan::Window::host, 0, 0, {}});
        } else {
            s.fail("missing key 'application' (null for no foreground window) or 'host'");
        }
    }
}

}  // namespace

// The order matters: the host goes into the index first, then the applications, and the script
// last, because it is checked against both.
LoadedWorld load_world(sim::World &world, const nlohmann::json &description, const std::string &file) {
    LoadedWorld loaded;
    // The host's own process is an application of the desktop as well.
    auto &host = world.desktop.host();
    auto host_name = file_name_of(host.image_path);
    loaded.applications.emplace(folded(utf8(host_name)),
                                ApplicationEntry{host.image_path, "this tool's own process", host.id, 0});

    JsonNode top(description, file, "");
    top.only_keys({"displays", "topology", "applications", "script", "faults"});
    if (top.has("displays")) load_displays(world, loaded, top["displays"]);
    if (top.has("topology")) world.devices.config.topology = topology(top["topology"]);
    if (top.has("applications")) load_applications(world, loaded, top["applications"]);
    if (top.has("faults")) load_faults(world, top["faults"]);
    // Checked now, so that a bad script is refused by every command.
    if (top.has("script")) {
        // load_script starts from the entries counted so far but reports only its own. With 10
        // before and 4 in the script it checks up to 14 and returns 4, so the addition below
        // counts nothing twice.
        loaded.script = load_script(loaded.applications, top["script"].value(), file, "script", loaded.entries);
        loaded.entries += loaded.script->entries;
    }
    return loaded;
}

// Takes either an object with `applications` and `script` or a bare array of steps. It neither
// touches a world nor changes the index, so a script can be checked long before it is run.
ScriptPlan load_script(const ApplicationIndex &applications, const nlohmann::json &description,
                       const std::string &file, const std::string &path, std::size_t entries_before) {
    JsonNode top(description, file, path);
    ScriptPlan plan;
    ScriptApplications known(applications);
    std::size_t entries = entries_before;
    if (top.is_object()) {
        top.only_keys({"applications", "script"});
        if (top.has("applications")) load_script_applications(plan, known, entries, top["applications"]);
        load_steps(plan, known, entries, top["script"]);
    } else {
        load_steps(plan, known, entries, top);
    }
    // Only the script's own share, without what the caller had counted before.
    plan.entries = entries - entries_before;
    return plan;
}

// Applies a checked plan: first the applications, then the steps, which need the windows of the
// processes just added. Both the world and the index are changed.
std::vector<ScriptStep> add_script(sim::World &world, ApplicationIndex &applications, const ScriptPlan &plan) {
    auto &desktop = world.desktop;
    // Runs parallel to plan.applications, so a step's `added` indexes it directly. The handles
    // start out null.
    std::vector<p::HWND> windows(plan.applications.size());
    for (std::size_t i = 0; i < plan.applications.size(); ++i) {
        auto &a = plan.applications[i];
        // A process id of 0 asks for a new process; any other is looked up again, because the plan
        // holds ids and not pointers.
        sim::Process *process = a.existing ? desktop.find_process(a.existing) : &desktop.add_application(a.image_path);
        // If the process is not found, there is nothing to change, and its slot stays null. No
        // step reads that slot, since steps on existing processes go by process id.
        if (!process) continue;
        // Left unset, the process keeps the setting it has.
        if (a.openable) process->openable = *a.openable;
        windows[i] = process->main_window;
        // Entered with its real process id, so a script loaded against this index afterwards
        // treats the application as an existing one.
        if (!a.existing)
            applications.emplace(folded(utf8(file_name_of(a.image_path))),
                                 ApplicationEntry{a.image_path, "an application a script added", process->id, 0});
    }
    std::vector<ScriptStep> steps;
    steps.reserve(plan.steps.size());
    for (auto &s : plan.steps) {
        // Starts with no window and not the host, which is already right for a step to no window.
        ScriptStep step{s.event, nullptr, s.application, false};
        switch (s.window) {
            case ScriptPlan::Window::none: break;
            case ScriptPlan::Window::host:
                step.window = desktop.host().main_window;
                step.application = utf8(file_name_of(desktop.host().image_path));
                step.host = true;
                break;
            case ScriptPlan::Window::existing:
                // The window stays null if the process is no longer found.
                if (auto *process = desktop.find_process(s.process_id)) step.window = process->main_window;
                // A script may also reach the host by its file name, since load_world indexed it;
                // such a step is marked just like one with "host": true.
                step.host = s.process_id == sim::Desktop::kHostProcessId;
                break;
            // The loop above has filled this slot, as `added` refers to a record without a process
            // id, for which a process was created.
            case ScriptPlan::Window::added: step.window = windows[s.added]; break;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

}  // namespace vcpctl
