// vcpctl's file loader over arbitrary text: the JSON reader (size, depth,
// duplicate keys, every error nlohmann reports), the world loader, the
// script loader and the profile table reader.
//
// The first byte chooses what the rest is: a world; a world and a script
// (split at the first NUL byte); or a profile table. Every input must end in
// one of two ways: accepted, or refused with a usage error (exit status 2)
// that names the file. Anything else thrown (what vcpctl would report as an
// internal error, status 4), a crash, a hang or a leak is a fault.
//
// Checked against references:
// - the reader accepts exactly what nlohmann's own parser accepts, less
//   duplicate keys and deeper nesting, and builds the same document;
// - an accepted world is one the platform can hold: every name within its
//   field and without NUL, device names unique as -d compares them,
//   application file names unique as the watcher compares them; and the
//   library selects each display by its name and reads that display's own
//   values through it;
// - a played script raises events only from windows of the world, and adds
//   no second application of a file name;
// - an accepted profile table fits the library's table;
// - the heap that an input takes at its peak stays within a bound per byte
//   of input (kHeapPerInputByte): no entry of a few bytes may cost far more
//   than the rest. Run with a -max_len above the default, as fuzz/run.sh
//   does, so that inputs are large enough to show it.
#include <sanitizer/allocator_interface.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "check.h"
#include "common/utf.h"
#include "base/failure.h"
#include "files/json_reader.h"
#include "platform/backends.h"
#include "platform/simulated/world.h"
#include "files/profile_file.h"
#include "base/text.h"
#include "vcpbridge.h"
#include "files/world_loader.h"

namespace vcpb::fuzz {
namespace {

// The heap an input may take at its peak: what the allocator was asked for,
// without the sanitizer's own overhead, the reference document that read()
// builds beside the reader's included (about 33 bytes per byte of empty
// objects). Measured on the costliest shapes, near 1 MiB: 87 bytes per byte
// for displays of 16 empty physical monitors, 81 for displays of a name
// alone, 66 for a document of empty objects; the rest is room for vectors
// that have just doubled.
constexpr std::size_t kHeapPerInputByte = 128;
constexpr std::size_t kHeapFloor = 1 << 20;

// The heap taken since the input began, and its peak. Frees of blocks from
// before the input only lower the count, which cannot hide a peak.
long long g_heap = 0;
long long g_heap_peak = 0;
bool g_counting = false;

void on_malloc(const volatile void *, std::size_t size) {
    if (!g_counting) return;
    g_heap += static_cast<long long>(size);
    if (g_heap > g_heap_peak) g_heap_peak = g_heap;
}

void on_free(const volatile void *block) {
    if (g_counting && block) g_heap -= static_cast<long long>(__sanitizer_get_allocated_size(const_cast<void *>(block)));
}

using nlohmann::json;
namespace p = platform;

constexpr const char *kFile = "input.json";

std::string lower(std::string text) {
    for (auto &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string utf8(const std::u16string &text) { return utf::to_utf8(text); }

// A message as the report of a failed check can show it whole.
std::string shown(std::string text) {
    for (std::size_t at; (at = text.find('\0')) != std::string::npos;) text.replace(at, 1, "\\0");
    return text;
}

std::u16string file_name_of(const std::u16string &path) {
    auto at = path.find_last_of(u"\\/:");
    return at == std::u16string::npos ? path : path.substr(at + 1);
}

// A refusal must be a usage error that names the file.
void require_usage_error(const vcpctl::Error &e, const std::string &file, const std::string &what) {
    require(e.status() == vcpctl::Exit::usage, what + ": an error of status " +
                                                   std::to_string(static_cast<int>(e.status())) + ": " + shown(e.message()));
    require(e.message().rfind(file + ": ", 0) == 0, what + ": the message names no file: " + shown(e.message()));
}

// The tool's reader against nlohmann's own parser.
std::optional<json> read(const std::string &text, const std::string &file) {
    std::optional<json> ours;
    std::string refusal;
    try {
        ours = vcpctl::JsonNode::parse(text, file);
    } catch (const vcpctl::Error &e) {
        require_usage_error(e, file, "reading");
        refusal = e.message();
    }
    std::optional<json> theirs;
    try {
        theirs = json::parse(text);
    } catch (const json::exception &) {
    }
    if (ours) {
        require(theirs.has_value(), "the reader accepted what nlohmann refuses");
        require(*ours == *theirs, "the reader built another document than nlohmann");
    } else if (theirs) {
        require(refusal.find("the key is given twice") != std::string::npos ||
                    refusal.find("nested deeper than") != std::string::npos,
                "the reader refused what nlohmann accepts: " + shown(refusal));
    }
    return ours;
}

void require_name(const std::u16string &name, std::size_t units, const std::string &what) {
    require(name.size() <= units, what + " longer than the platform keeps: " + utf8(name));
    require(name.find(u'\0') == std::u16string::npos, what + " holds a NUL");
}

// Every application of the desktop, the host's own process included, has a
// file name of its own. Gives how many there are besides the host's.
std::size_t require_distinct_applications(sim::World &world, const std::string &when) {
    std::set<std::string> names{lower(utf8(file_name_of(world.desktop.host().image_path)))};
    for (p::DWORD id = 2000;; id += 4) {
        auto *process = world.desktop.find_process(id);
        if (!process) break;
        require(process->image_path.find(u'\0') == std::u16string::npos, when + ": an image path holds a NUL");
        auto name = lower(utf8(file_name_of(process->image_path)));
        require(!name.empty(), when + ": an application without a file name");
        require(names.insert(name).second, when + ": two applications of the file name " + name);
    }
    return names.size() - 1;
}

// The world's entries as its limit counts them: displays, physical
// monitors and applications (its own script comes on top).
std::size_t check_world(sim::World &world, const json &description) {
    std::set<std::string> keys;
    std::size_t entries = 0;
    for (auto &d : world.displays()) {
        require(!d.device_name.empty(), "a display without a device name");
        require_name(d.device_name, 31, "a device name");
        auto key = lower(utf8(d.device_name));
        if (key.rfind("\\\\.\\", 0) == 0) key.erase(0, 4);
        require(keys.insert(key).second, "two displays that -d cannot tell apart: " + utf8(d.device_name));
        for (auto &pm : d.physical_monitors) require_name(pm.description, 127, "a description");
        require(d.physical_monitors.size() <= vcpctl::kMostPhysicalMonitors, "a display with more physical monitors "
                                                                              "than a world may give it");
        entries += 1 + d.physical_monitors.size();
    }
    for (auto &a : world.devices.adapters)
        for (auto &display : a.displays) require_name(display.device_id, 127, "a device ID");
    entries += require_distinct_applications(world, "the world");

    // The library finds each display by the name the loader accepted, and
    // reaches that display's own physical monitor. Faults would change the
    // outcome, so worlds with faults are only loaded.
    if (description.contains("faults")) return entries;
    platform::put_in_force(platform::simulated_platform);
    auto &displays = world.displays();
    for (std::size_t i = 0; i < displays.size() && i < 4; ++i) {
        if (displays[i].physical_monitors.empty()) continue;
        const std::u16string name = displays[i].device_name;
        auto &cells = displays[i].physical_monitors[0].vcp;
        if (!cells.count(sim::kBrightnessCode)) continue;
        const auto expected = cells.at(sim::kBrightnessCode);
        require(init_MCCS(static_cast<int32_t>(i), name.c_str(), 0, 0), "no selection of " + utf8(name));
        vcpb_dword minimum = 0, current = 0, maximum = 0;
        require(Projector_GET_Brightness(&minimum, &current, &maximum) == 1, "no brightness from " + utf8(name));
        require(minimum == expected.minimum && current == expected.current && maximum == expected.maximum,
                "the selection of " + utf8(name) + " reached another display");
        FreePhysicalMonitor();
    }
    require_clean(world, "after the selections");
    return entries;
}

void play(sim::World &world, vcpctl::ApplicationIndex &applications, const vcpctl::ScriptPlan &plan) {
    auto steps = vcpctl::add_script(world, applications, plan);
    require(steps.size() == plan.steps.size(), "steps lost");
    for (auto &step : steps) {
        if (!step.window) {
            require(step.application.empty(), "a step without a window names an application");
            continue;
        }
        require(world.desktop.window(step.window) != nullptr, "a step from a window the world does not have");
        require(!step.application.empty(), "a step from a window names no application");
    }
    require_distinct_applications(world, "the played script");
}

void load_world(const std::string &world_text, const std::optional<std::string> &script_text) {
    auto description = read(world_text, kFile);
    if (!description) return;
    sim::World world;
    world.desktop.host().image_path = u"C:\\Program Files\\vcpbridge\\vcpctl.exe";  // as vcpctl makes it
    vcpctl::LoadedWorld loaded;
    try {
        loaded = vcpctl::load_world(world, *description, kFile);
    } catch (const vcpctl::Error &e) {
        require_usage_error(e, kFile, "loading the world");
        return;
    }
    std::size_t entries = check_world(world, *description);
    require(entries == loaded.entries - (loaded.script ? loaded.script->entries : 0),
            "the world's entries miscounted: " + std::to_string(entries) + " against " + std::to_string(loaded.entries));

    std::optional<vcpctl::ScriptPlan> plan = loaded.script;
    if (script_text) {
        auto script = read(*script_text, "script.json");
        if (!script) return;
        try {
            plan = vcpctl::load_script(loaded.applications, *script, "script.json", "", loaded.entries);
        } catch (const vcpctl::Error &e) {
            require_usage_error(e, "script.json", "loading the script");
            return;
        }
    }
    if (plan) {
        require(plan->entries >= plan->steps.size(), "the script's steps not counted");
        require(entries + (loaded.script ? loaded.script->entries : 0) + (script_text ? plan->entries : 0) <=
                    vcpctl::kMostWorldEntries,
                "a world and its script with more entries than a world may hold");
        play(world, loaded.applications, *plan);
    }
}

void load_profiles(const std::string &text) {
    auto description = read(text, kFile);
    if (!description) return;
    try {
        auto profiles = vcpctl::parse_profiles(*description, kFile);
        require(profiles.profiles.size() <= 255, "more profiles than the table takes");
        for (auto &p : profiles.profiles) {
            require(p.executable.find('\0') == std::string::npos, "an executable name holds a NUL");
            require(vcpctl::to_wide(p.executable).size() <= 259, "an executable name longer than the table takes");
            require(p.executable.find_first_of("\\/:") == std::string::npos, "an executable given as a path");
        }
    } catch (const vcpctl::Error &e) {
        require_usage_error(e, kFile, "reading the profiles");
    }
}

}  // namespace
}  // namespace vcpb::fuzz

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    __sanitizer_install_malloc_and_free_hooks(vcpb::fuzz::on_malloc, vcpb::fuzz::on_free);
    return 0;
}

namespace {

// Counts the heap that one input takes, and checks it when done.
struct HeapBound {
    explicit HeapBound(std::size_t input) : input_(input) {
        vcpb::fuzz::g_heap = vcpb::fuzz::g_heap_peak = 0;
        vcpb::fuzz::g_counting = true;
    }
    ~HeapBound() {
        vcpb::fuzz::g_counting = false;
        const auto peak = static_cast<std::size_t>(vcpb::fuzz::g_heap_peak);
        const std::size_t bound = vcpb::fuzz::kHeapPerInputByte * input_ + vcpb::fuzz::kHeapFloor;
        if (std::getenv("VCPB_FUZZ_TRACE"))
            std::fprintf(stderr, "heap peak %zu bytes for %zu bytes of input: %.1f per byte\n", peak, input_,
                         static_cast<double>(peak) / static_cast<double>(input_ ? input_ : 1));
        vcpb::fuzz::require(peak <= bound, "the input of " + std::to_string(input_) + " bytes took " +
                                               std::to_string(peak) + " bytes of heap at its peak, more than " +
                                               std::to_string(bound));
    }
    std::size_t input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    HeapBound heap(size);
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: vcpb::fuzz::load_world(text, std::nullopt); break;
        case 1: {
            const auto split = text.find('\0');
            vcpb::fuzz::load_world(text.substr(0, split),
                                   split == std::string::npos ? std::string() : text.substr(split + 1));
            break;
        }
        default: vcpb::fuzz::load_profiles(text); break;
    }
    return 0;
}
