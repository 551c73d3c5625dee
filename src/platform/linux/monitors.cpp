// Seam operations of the Linux backend: display monitors (the connected DRM
// connectors), physical monitors (one per display monitor, on the
// connector's DDC bus) and DDC/CI.
//
// An HMONITOR names a connector: 1 + its place in the list of connector
// names this process has seen, so that a handle kept from an earlier
// enumeration still means the same connector (and fails cleanly once it is
// disconnected). A physical monitor handle is a record of ours, checked
// against the live ones before every use.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/backend.h"
#include "platform/linux/ddc/bus_choice.h"
#include "platform/linux/ddc/capabilities_cache.h"
#include "platform/linux/ddc/channel.h"
#include "platform/linux/ddc/displays.h"
#include "platform/linux/monitors.h"

namespace vcpb::platform::linux_os {

namespace {

constexpr DWORD kMonitorInfoSize = 40;  // sizeof(MONITORINFO): no device name
constexpr DWORD kMonitorInfoPrimary = 0x1;
constexpr unsigned kDefaultWidth = 1920, kDefaultHeight = 1080;

// Names are only ever appended: a handle is a place in this list, so erasing or reordering would
// make old handles mean other connectors.
std::vector<std::string> &seen_connectors() {
    static std::vector<std::string> names;
    return names;
}

HMONITOR monitor_handle(const std::string &name) {
    auto &names = seen_connectors();
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) it = names.insert(names.end(), name);
    // The added 1 keeps zero free for the null handle: the first name gets handle 1, which
    // connector_of turns back into names[0].
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(it - names.begin()) + 1);
}

std::optional<std::string> connector_of(HMONITOR monitor) {
    auto n = reinterpret_cast<uintptr_t>(monitor);
    auto &names = seen_connectors();
    if (n == 0 || n > names.size()) return std::nullopt;
    return names[n - 1];
}

// Displays are laid out in one row with their tops at 0, each starting where the previous one
// ends. Width and height fall back to the defaults separately. After a 2560 wide display, one of
// unknown size gets {2560, 0, 4480, 1080}.
RECT area(const Display &d, LONG left) {
    LONG w = static_cast<LONG>(d.connector.width ? d.connector.width : kDefaultWidth);
    LONG h = static_cast<LONG>(d.connector.height ? d.connector.height : kDefaultHeight);
    return RECT{left, 0, left + w, h};
}

// The address of a record is the handle given to callers. The list holds pointers to records, so
// its growth never moves one.
struct PhysicalMonitor {
    std::string connector;
    std::unique_ptr<Channel> channel;  // null when the connector has no DDC bus
    std::vector<uint8_t> edid;                // the connector's, which names its remembered capabilities
    std::optional<std::string> capabilities;  // read once, kept for the handle's life
};

std::vector<std::unique_ptr<PhysicalMonitor>> &live_monitors() {
    static std::vector<std::unique_ptr<PhysicalMonitor>> live;
    return live;
}

// Only compares addresses and never follows the handle, so a destroyed or invented one gives null
// instead of a bad read.
PhysicalMonitor *physical(HANDLE handle) {
    for (auto &pm : live_monitors())
        if (pm.get() == handle) return pm.get();
    return nullptr;
}

// Null covers an unknown handle, a connector without a bus, a bus released since, and one that
// could not be opened; callers fail alike for all four.
Channel *channel_of(HANDLE handle) {
    auto *pm = physical(handle);
    return pm && pm->channel && pm->channel->is_open() ? pm->channel.get() : nullptr;
}

std::optional<std::string> &busy_failure_of_last_call() {
    static std::optional<std::string> text;
    return text;
}

// Keeps why an operation on the channel failed when another process held
// the bus, for busy_failure(); returns ok.
bool noted(const Channel &channel, bool ok) {
    // A success or an ordinary failure clears the older reason, so a busy bus is not blamed for a
    // later operation that failed otherwise.
    auto &busy = busy_failure_of_last_call();
    if (!ok && channel.busy()) busy = channel.last_failure();
    else busy.reset();
    return ok;
}

std::unique_ptr<PhysicalMonitor> make_physical(const Snapshot &s, const Display &d) {
    auto pm = std::make_unique<PhysicalMonitor>();
    pm->connector = d.connector.name;
    pm->edid = d.connector.edid;
    // A bus found by its EDID is already open: it is not opened twice.
    std::unique_ptr<Channel> probed;
    std::optional<unsigned> bus = choose_ddc_bus(s, d, &probed).bus;
    if (bus) {
        pm->channel = probed ? std::move(probed) : std::make_unique<Channel>(*bus);
        // The result is not checked: the record is made either way, its EDID stays readable, and
        // channel_of looks at is_open() before each use.
        if (!pm->channel->is_open()) pm->channel->open();
    }
    return pm;
}

// The outputs are written only on success, and all three are required. The minimum is a constant
// 0, since a VCP reply carries only a current and a maximum value.
BOOL get_triple(HANDLE monitor, BYTE code, DWORD *minimum, DWORD *current, DWORD *maximum) {
    if (!minimum || !current || !maximum) return 0;
    auto *channel = channel_of(monitor);
    Channel::Value v;
    if (!channel || !noted(*channel, channel->get_vcp(code, &v) == Channel::Outcome::ok)) return 0;
    *minimum = 0;
    *current = v.current;
    *maximum = v.maximum;
    return 1;
}

BYTE gain_code(MC_GAIN_TYPE gain) {
    switch (gain) {
        case MC_RED_GAIN: return 0x16;
        case MC_GREEN_GAIN: return 0x18;
        case MC_BLUE_GAIN: return 0x1A;
    }
    // Zero marks an unknown gain; both callers turn it into a failure before anything is sent.
    return 0;
}

// The capabilities string, read on first use, or remembered from an
// earlier read of a monitor with the same EDID (capabilities_cache.h). Cut
// at its first null byte: some displays send their terminator as part of
// the string.
const std::string *capabilities_of(HANDLE monitor) {
    auto *pm = physical(monitor);
    if (!pm) return nullptr;
    if (!pm->capabilities) {
        // A monitor whose bus cannot be had answers nothing, remembered or not.
        if (!pm->channel || !pm->channel->is_open()) return nullptr;
        if (auto remembered = capabilities_cache::find(pm->edid)) {
            // No bus operation follows that would pass through noted(), so the reason left by an
            // earlier call is cleared here.
            busy_failure_of_last_call().reset();
            pm->capabilities = std::move(remembered);
            return &*pm->capabilities;
        }
        std::string text;
        if (!noted(*pm->channel, pm->channel->read_capabilities(&text))) return nullptr;
        // c_str() ends in a null even when the display sent none, so strlen stays within the
        // string. An 8 byte answer of "(prot)" and two nulls becomes 6 bytes. The cut comes before
        // remembering, so the cache gets the short form too.
        text.resize(std::min(text.size(), std::strlen(text.c_str())));
        capabilities_cache::remember(pm->edid, text);
        pm->capabilities = std::move(text);
    }
    return &*pm->capabilities;
}

}  // namespace

std::optional<std::string> busy_failure() { return busy_failure_of_last_call(); }

// The records stay in the list, so their handles remain valid: DDC calls on them fail from now on,
// while the EDID and capabilities already read can still be had.
void release_bus(unsigned bus) {
    for (auto &pm : live_monitors())
        if (pm->channel && pm->channel->bus() == bus) pm->channel.reset();
}

void release_stale_buses(const Snapshot &s) {
    for (auto &pm : live_monitors()) {
        if (!pm->channel) continue;
        const Display *d = s.find(pm->connector);
        auto linked = d ? sysfs::linked_bus(d->connector) : sysfs::DdcBus{};
        // A connector that is present but has no link keeps its channel, since that bus was found
        // by EDID and sysfs cannot contradict it.
        if (!d || (linked.number && *linked.number != pm->channel->bus())) pm->channel.reset();
    }
}

// Answers from the live records alone and never reads the bus, so nothing is returned until some
// handle on the connector has had its capabilities read.
std::optional<std::string> kept_capabilities(const std::string &connector) {
    for (auto &pm : live_monitors())
        if (pm->connector == connector && pm->capabilities) return pm->capabilities;
    return std::nullopt;
}

BOOL EnumDisplayMonitors(HDC, const RECT *, MONITORENUMPROC callback, LPARAM data) {
    if (!callback) return 0;
    Snapshot s = read_snapshot();
    std::vector<std::pair<HMONITOR, RECT>> monitors;
    LONG left = 0;
    for (auto &d : s.displays) {
        RECT r = area(d, left);
        left = r.right;
        monitors.emplace_back(monitor_handle(d.connector.name), r);
    }
    // All handles and rectangles are gathered before the first call, so the callback works on one
    // consistent picture. Its returning 0 ends the loop, but the result is still 1, as it is with
    // no display at all.
    for (auto &[monitor, rect] : monitors)
        if (!callback(monitor, nullptr, &rect, data)) break;
    return 1;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW *info) {
    // The size tells which structure the caller has; szDevice is written only for the larger one,
    // as the smaller has no room for it.
    if (!info || (info->cbSize != kMonitorInfoExSize && info->cbSize != kMonitorInfoSize)) return 0;
    auto name = connector_of(monitor);
    if (!name) return 0;
    Snapshot s = read_snapshot();
    LONG left = 0;
    for (std::size_t i = 0; i < s.displays.size(); ++i) {
        const Display &d = s.displays[i];
        RECT r = area(d, left);
        // Advanced for skipped displays too, so that the rectangle agrees with the one
        // EnumDisplayMonitors gives for the same snapshot.
        left = r.right;
        if (d.connector.name != *name) continue;
        info->rcMonitor = r;
        info->rcWork = r;
        info->dwFlags = i == 0 ? kMonitorInfoPrimary : 0;
        if (info->cbSize == kMonitorInfoExSize) put(info->szDevice, d.connector.name);
        return 1;
    }
    return 0;  // no longer connected
}

BOOL GetNumberOfPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD *count) {
    auto name = connector_of(monitor);
    if (!name || !count || !read_snapshot().find(*name)) return 0;
    *count = 1;
    return 1;
}

// Each call makes a new record, even for a connector that already has one, and each handle has to
// be destroyed separately.
BOOL GetPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD count, PHYSICAL_MONITOR *monitors) {
    auto name = connector_of(monitor);
    if (!name || count != 1 || !monitors) return 0;
    Snapshot s = read_snapshot();
    const Display *d = s.find(*name);
    if (!d) return 0;
    auto pm = make_physical(s, *d);
    // Taken before the record moves into the list; moving the unique_ptr leaves the object at the
    // same address.
    monitors[0].hPhysicalMonitor = pm.get();
    put(monitors[0].szPhysicalMonitorDescription, d->description());
    live_monitors().push_back(std::move(pm));
    return 1;
}

BOOL DestroyPhysicalMonitors(DWORD count, PHYSICAL_MONITOR *monitors) {
    if (!monitors) return 0;
    BOOL ok = 1;
    auto &live = live_monitors();
    for (DWORD i = 0; i < count; ++i) {
        auto it = std::find_if(live.begin(), live.end(),
                               [&](const auto &pm) { return pm.get() == monitors[i].hPhysicalMonitor; });
        if (it == live.end()) {
            // An unknown handle fails the call without stopping it: the rest are still destroyed.
            // A handle listed twice is unknown the second time.
            ok = 0;
            continue;
        }
        live.erase(it);  // closes the bus
    }
    return ok;
}

BOOL SetVCPFeature(HANDLE monitor, BYTE code, DWORD value) {
    // VCP values are 16 bits on the wire; a larger one is refused rather
    // than cut.
    if (value > 0xFFFF) return 0;
    auto *channel = channel_of(monitor);
    return channel && noted(*channel, channel->set_vcp(code, static_cast<uint16_t>(value))) ? 1 : 0;
}

BOOL GetVCPFeatureAndVCPFeatureReply(HANDLE monitor, BYTE code, MC_VCP_CODE_TYPE *code_type, DWORD *current,
                                     DWORD *maximum) {
    auto *channel = channel_of(monitor);
    Channel::Value v;
    if (!channel || !noted(*channel, channel->get_vcp(code, &v) == Channel::Outcome::ok)) return 0;
    // Each output is optional here, unlike in get_triple.
    if (code_type) *code_type = v.momentary ? MC_MOMENTARY : MC_SET_PARAMETER;
    if (current) *current = v.current;
    if (maximum) *maximum = v.maximum;
    return 1;
}

// Going through SetVCPFeature gives this and the other setters its 16 bit limit and its busy
// bookkeeping.
BOOL SetMonitorBrightness(HANDLE monitor, DWORD value) { return SetVCPFeature(monitor, 0x10, value); }

BOOL SetMonitorContrast(HANDLE monitor, DWORD value) { return SetVCPFeature(monitor, 0x12, value); }

BOOL SetMonitorRedGreenOrBlueGain(HANDLE monitor, MC_GAIN_TYPE gain, DWORD value) {
    BYTE code = gain_code(gain);
    return code ? SetVCPFeature(monitor, code, value) : 0;
}

BOOL GetMonitorBrightness(HANDLE monitor, DWORD *minimum, DWORD *current, DWORD *maximum) {
    return get_triple(monitor, 0x10, minimum, current, maximum);
}

BOOL GetMonitorContrast(HANDLE monitor, DWORD *minimum, DWORD *current, DWORD *maximum) {
    return get_triple(monitor, 0x12, minimum, current, maximum);
}

BOOL GetMonitorRedGreenOrBlueGain(HANDLE monitor, MC_GAIN_TYPE gain, DWORD *minimum, DWORD *current,
                                  DWORD *maximum) {
    BYTE code = gain_code(gain);
    return code ? get_triple(monitor, code, minimum, current, maximum) : 0;
}

// The length counts the terminating null. The first call on a handle may read the whole string
// from the display; later ones use the kept copy.
BOOL GetCapabilitiesStringLength(HANDLE monitor, DWORD *length) {
    if (!length) return 0;
    const std::string *caps = capabilities_of(monitor);
    if (!caps) return 0;
    *length = static_cast<DWORD>(caps->size() + 1);
    return 1;
}

BOOL CapabilitiesRequestAndCapabilitiesReply(HANDLE monitor, char *buffer, DWORD length) {
    if (!buffer) return 0;
    const std::string *caps = capabilities_of(monitor);
    // A buffer without room for the terminator is refused, not filled in part. With 5 characters
    // and a length of 8, 5 bytes are copied and 3 zeroed.
    if (!caps || length < caps->size() + 1) return 0;
    std::memcpy(buffer, caps->data(), caps->size());
    std::memset(buffer + caps->size(), 0, length - caps->size());
    return 1;
}

BOOL GetPhysicalMonitorEDID(HANDLE monitor, BYTE *buffer, DWORD *size) {
    PhysicalMonitor *pm = physical(monitor);
    if (!pm || !buffer || !size || pm->edid.empty()) return 0;
    // size gives the room on entry and the bytes copied on return. A 256 byte EDID with room for
    // 128 yields its first 128 and still succeeds. The copy taken with the handle is used, so no
    // bus is needed.
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(pm->edid.size(), *size));
    std::memcpy(buffer, pm->edid.data(), n);
    *size = n;
    return 1;
}

}  // namespace vcpb::platform::linux_os
