// The simulated backend's display environment: display devices and the
// display configuration database of the active world (devices.h).
#include <algorithm>

#include "common/utf.h"
#include "platform/simulated/backend.h"

namespace vcpb::platform::simulated {

using sim::World;

namespace {

// Copies text into a fixed field, terminated (cut short when it does not
// fit), or filling the whole field with no terminator.
template <std::size_t N>
void put(WCHAR (&field)[N], std::u16string_view text, bool terminated = true) {
    // A terminated field keeps its last unit for the zero: in a field of 32, a text of 40 units is
    // cut to 31 and the zero goes to field[31]. Unterminated, 32 units are copied.
    std::size_t n = std::min(text.size(), terminated ? N - 1 : N);
    for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
    if (terminated) {
        // Units past the zero are not touched, so they hold whatever the caller's record held
        // there.
        field[n] = 0;
    } else {
        // Padding to the end leaves no zero behind the text: an ID of 20 units in the 128-unit
        // DeviceID is followed by 108 of these.
        for (std::size_t i = n; i < N; ++i) field[i] = u'#';
    }
}

void fill_adapter(DISPLAY_DEVICEW &r, const sim::Adapter &a) {
    put(r.DeviceName, a.device_name);
    put(r.DeviceString, a.device_string);
    r.StateFlags = a.state_flags;
    put(r.DeviceID, a.device_id);
    put(r.DeviceKey, a.device_key);
}

void fill_display(DISPLAY_DEVICEW &r, const sim::DisplayDevice &d) {
    put(r.DeviceName, d.device_name);
    put(r.DeviceString, d.device_string);
    r.StateFlags = d.state_flags;
    // DeviceID and DeviceKey must share the flag, or the zero in DeviceKey would end an
    // overrunning read inside the record.
    put(r.DeviceID, d.device_id, d.device_id_terminated);
    put(r.DeviceKey, d.device_key, d.device_id_terminated);
}

// Compares raw bytes, so every field is covered without being named. It relies on cb being the
// first member, since it skips exactly sizeof r.cb bytes.
bool zero_apart_from_cb(const DISPLAY_DEVICEW &r) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&r);
    return std::all_of(bytes + sizeof r.cb, bytes + sizeof r, [](unsigned char b) { return b == 0; });
}

// The name the caller passed, read no further than a DeviceName holds.
std::u16string device_name_of(const WCHAR *device) {
    std::u16string s;
    // The index is tested before the unit is read, so a name with no terminator is cut at 32
    // units. The look-up compares whole names, so a longer adapter name cannot be found this way.
    for (std::size_t i = 0; i < 32 && device[i]; ++i) s.push_back(static_cast<char16_t>(device[i]));
    return s;
}

}  // namespace

BOOL EnumDisplayDevicesW(const WCHAR *device, DWORD index, DISPLAY_DEVICEW *record, DWORD flags) {
    auto &world = w();
    std::u16string name = device ? device_name_of(device) : std::u16string();
    std::string call = "EnumDisplayDevicesW(" + (device ? vcpb::utf::to_utf8(name) : std::string("null")) + ", " + num(index) +
                       ", " + (record ? "cb=" + num(record->cb) : std::string("record=null")) + ", " + num(flags) +
                       ")";
    // The call is entered before its arguments are judged, so rejected calls go through
    // world.enter too, and its text can open each violation message below.
    auto fault = world.enter("EnumDisplayDevicesW", call);
    if (!record) {
        world.violation(call + ": null record");
        return 0;
    }
    if (record->cb != kDisplayDeviceSize) {
        world.violation(call + ": cb is not " + num(kDisplayDeviceSize));
        return 0;
    }
    // A caller that reuses the record from index 0 for index 1 without clearing it is caught here.
    // The violation does not end the call: the record may still be filled and reported as found.
    if ((device || index > 0) && !zero_apart_from_cb(*record)) world.violation(call + ": record is not zero-filled");
    if (fault == Fault::fails) return 0;

    auto &tree = world.devices;
    bool found = false;
    if (!device) {
        // The bounds test must come first, as gap is read from the element. With two adapters, the
        // second a gap, index 0 is found, index 1 stops at the gap and index 2 at the end.
        if (index < tree.adapters.size() && !tree.adapters[index].gap) {
            fill_adapter(*record, tree.adapters[index]);
            found = true;
        }
    } else if (auto *adapter = tree.adapter_named(name)) {
        if (index < adapter->displays.size() && !adapter->displays[index].gap) {
            fill_display(*record, adapter->displays[index]);
            found = true;
        }
    }
    // With found false the record has not been written. A fault that fails after writing takes
    // effect only here, once the record is filled.
    return result(fault, found);
}

LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32 *path_count, UINT32 *mode_count) {
    auto &world = w();
    std::string call = "GetDisplayConfigBufferSizes(" + hex(flags) + ", paths=" +
                       (path_count ? num(*path_count) : "null") + ", modes=" + (mode_count ? num(*mode_count) : "null") +
                       ")";
    auto fault = world.enter("GetDisplayConfigBufferSizes", call);
    auto &config = world.devices.config;
    // A call that writes no counts gives none: the next query is checked
    // against what this call gave, not against an earlier one.
    config.given_paths = config.given_modes = 0;
    // Null pointers are refused ahead of an injected fault, but after the given counts are
    // cleared.
    if (!path_count || !mode_count) return sim::kErrorInvalidParameter;
    if (fault == Fault::fails) return sim::kErrorGenFailure;
    // An injected failure after writing passes this test even when sizes_status is an error,
    // because the counts have to be written before it fails.
    if (config.sizes_status != ERROR_SUCCESS && fault != Fault::fails_after_writing) return config.sizes_status;
    *path_count = config.given_paths = config.paths;
    *mode_count = config.given_modes = config.modes;
    // The given counts stay set although the call fails, so the next query is measured against
    // what was written here.
    if (fault == Fault::fails_after_writing) return sim::kErrorGenFailure;
    // Only ERROR_SUCCESS gets this far; any other status has left by one of the returns above.
    return config.sizes_status;
}

namespace {

// Checks one array the query received; false when it cannot be used.
bool check_array(World &world, const std::string &call, const char *what, const void *array, std::size_t element,
                 UINT32 passed, UINT32 given) {
    if (!array) {
        world.violation(call + ": null " + what + " array");
        return false;
    }
    auto bytes = world.block_size(array);
    if (!bytes) {
        world.violation(call + ": the " + std::string(what) + " array is not a live block from AllocateMemory");
        return false;
    }
    bool ok = true;
    // The count is widened before multiplying, so the product is formed in size_t. With elements
    // of 72 bytes and 2 passed, a block of 72 bytes is too small, as 72 < 144.
    if (*bytes < std::size_t{passed} * element) {
        world.violation(call + ": the " + std::string(what) + " array holds fewer than the " + num(passed) +
                        " elements passed");
        ok = false;
    }
    // Tested apart from the passed count, so one short block can record two violations. A given
    // count of 0 cannot fail.
    if (*bytes < std::size_t{given} * element) {
        world.violation(call + ": the " + std::string(what) + " array holds fewer than the " + num(given) +
                        " elements the size query gave");
        ok = false;
    }
    const auto *p = static_cast<const unsigned char *>(array);
    // The whole block is examined, also beyond the passed count. Stale bytes are recorded but
    // leave ok alone, so the query goes on.
    if (!std::all_of(p, p + *bytes, [](unsigned char b) { return b == 0; }))
        world.violation(call + ": the " + std::string(what) + " array is not zero-filled");
    return ok;
}

std::string array_text(World &world, const char *what, const void *array) {
    if (!array) return "null";
    auto bytes = world.block_size(array);
    return std::string(what) + "[" + (bytes ? num(*bytes) + " bytes" : std::string("not a heap block")) + "]";
}

}  // namespace

LONG QueryDisplayConfig(UINT32 flags, UINT32 *path_count, DISPLAYCONFIG_PATH_INFO *paths, UINT32 *mode_count,
                        DISPLAYCONFIG_MODE_INFO *modes, DISPLAYCONFIG_TOPOLOGY_ID *topology) {
    auto &world = w();
    std::string call = "QueryDisplayConfig(" + hex(flags) + ", " + (path_count ? num(*path_count) : "null") + ", " +
                       array_text(world, "paths", paths) + ", " + (mode_count ? num(*mode_count) : "null") + ", " +
                       array_text(world, "modes", modes) + ", " +
                       (topology ? "topology=" + num(*topology) : std::string("topology=null")) + ")";
    auto fault = world.enter("QueryDisplayConfig", call);
    auto &config = world.devices.config;
    // The counts are dereferenced for the array checks below, so null pointers must be turned away
    // first. No violation is recorded for them.
    if (flags != QDC_DATABASE_CURRENT || !path_count || !mode_count || !topology) return sim::kErrorInvalidParameter;
    bool usable = check_array(world, call, "path", paths, sizeof *paths, *path_count, config.given_paths);
    // With &= the mode array is checked even when the path array has failed, so one call reports
    // the troubles of both.
    usable &= check_array(world, call, "mode", modes, sizeof *modes, *mode_count, config.given_modes);
    if (!usable) return sim::kErrorInvalidParameter;
    if (fault == Fault::fails) return sim::kErrorGenFailure;

    UINT32 need_paths = config.query_paths.value_or(config.paths);
    UINT32 need_modes = config.query_modes.value_or(config.modes);
    // Both counts must suffice. If query_paths is 2 and the caller passes 1 path, the status is
    // kErrorInsufficientBuffer however many modes it passes.
    bool fits = *path_count >= need_paths && *mode_count >= need_modes;
    // A short buffer outranks the injected fault, and the fault outranks query_status.
    LONG status = !fits                                  ? sim::kErrorInsufficientBuffer
                  : fault == Fault::fails_after_writing ? sim::kErrorGenFailure
                                                        : config.query_status;
    // Requiring fits keeps the loops below inside the arrays: check_array has shown that each
    // block holds the passed count, and the needed count is no larger.
    bool writes = fits && (status == ERROR_SUCCESS || fault == Fault::fails_after_writing);
    if (writes) {
        // Something recognisable in every element the configuration uses.
        for (UINT32 i = 0; i < need_paths; ++i)
            std::fill(std::begin(paths[i].words), std::end(paths[i].words), 0x50000 + i);
        // Paths and modes start from different values, so a mix-up shows: each word of mode 1 is
        // 0x40001, each word of path 1 is 0x50001.
        for (UINT32 i = 0; i < need_modes; ++i)
            std::fill(std::begin(modes[i].words), std::end(modes[i].words), 0x40000 + i);
        *path_count = need_paths;
        *mode_count = need_modes;
    }
    // The flag covers failures that reach this point, such as a short buffer. The earlier returns
    // leave the topology alone.
    if (writes || config.writes_topology_on_failure) *topology = config.topology;
    return status;
}

}  // namespace vcpb::platform::simulated
