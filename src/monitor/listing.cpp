/*
 * Describes displays in a caller's array. list_displays first collects the monitor handles through
 * collect_monitor and only then queries them, one at a time, after the enumeration has ended.
 * describe_physical opens a display's physical monitors, and describe_identity adds what their
 * EDID says. A failure in either leaves the remaining fields at their preset values and does not
 * end the listing.
 */
#include "monitor/listing.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/edid.h"
#include "platform/platform.h"
#include "support.h"

namespace vcpb::monitor {

namespace p = platform;

namespace {

constexpr p::DWORD kMonitorInfoPrimary = 1;

p::BOOL VCPB_STDCALL collect_monitor(p::HMONITOR monitor, p::HDC, p::RECT *, p::LPARAM data) {
    reinterpret_cast<std::vector<p::HMONITOR> *>(data)->push_back(monitor);
    return 1;
}

template <std::size_t N>
void put_ascii(char (&field)[N], std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // One place is kept for the null: 20 characters put into a field of 14 give 13 characters and
    // the null at index 13.
    std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

void describe_identity(p::HANDLE handle, vcpb_physical_monitor_info &out) {
    p::BYTE edid_bytes[edid::kBlockSize] = {};
    p::DWORD size = sizeof edid_bytes;
    if (p::in_force().GetPhysicalMonitorEDID(handle, edid_bytes, &size) == 0) return;
    // size went in as the buffer's length and may come back changed; the cap keeps decode inside
    // the buffer.
    auto id = edid::decode(edid_bytes, std::min<std::size_t>(size, sizeof edid_bytes));
    if (!id) return;
    auto &o = out.identity;
    put_ascii(o.pnp_id, id->manufacturer);
    o.product_code = id->product_code;
    o.serial_number = id->serial_number;
    put_ascii(o.product_name, id->product_name.value_or(""));
    put_ascii(o.serial, id->serial_text.value_or(""));
    o.week = id->week;
    o.model_year = id->model_year;
    // The clamp stops the cast from wrapping: 70000 becomes 65535, not 4464.
    o.year = static_cast<uint16_t>(std::clamp(id->year, 0, 0xFFFF));
    out.identified = true;
}

// The physical monitors of one display, handed back to the platform before
// returning. physical_count stays -1 when they could not be had.
void describe_physical(p::HMONITOR monitor, vcpb_display_info &out) {
    p::DWORD count = 0;
    if (p::in_force().GetNumberOfPhysicalMonitorsFromHMONITOR(monitor, &count) == 0) return;
    if (count == 0) {
        out.physical_count = 0;
        return;
    }
    auto *array = zeroed_array<p::PHYSICAL_MONITOR>(count);
    if (!array) return;
    if (p::in_force().GetPhysicalMonitorsFromHMONITOR(monitor, count, array) != 0) {
        out.physical_count = static_cast<int32_t>(std::min<p::DWORD>(count, INT32_MAX));
        for (p::DWORD i = 0; i < count && i < VCPB_LISTED_PHYSICAL_MONITORS; ++i) {
            auto &pm = out.physical[i];
            // The platform's text may fill its field without a terminator.
            std::copy_n(array[i].szPhysicalMonitorDescription, 127, pm.description);
            pm.description[127] = 0;
            describe_identity(array[i].hPhysicalMonitor, pm);
        }
        // Takes count, not the number listed: handles past the listing's limit were opened too.
        // This must follow the loop, which still uses the handles.
        p::in_force().DestroyPhysicalMonitors(count, array);
    }
    p::in_force().ReleaseMemory(array);
}

}  // namespace

int32_t list_displays(vcpb_display_info *displays, int32_t capacity) {
    if (capacity < 0 || (capacity > 0 && !displays)) return -1;
    std::vector<p::HMONITOR> monitors;
    if (p::in_force().EnumDisplayMonitors(nullptr, nullptr, &collect_monitor, reinterpret_cast<p::LPARAM>(&monitors)) == 0)
        return -1;
    int32_t listed = 0;
    for (p::HMONITOR monitor : monitors) {
        p::MONITORINFOEXW info{};
        info.cbSize = p::kMonitorInfoExSize;
        // A display whose name cannot be had cannot be selected: not listed.
        if (p::in_force().GetMonitorInfoW(monitor, &info) == 0) continue;
        // Displays past capacity are counted but not written: with three displays and a capacity
        // of 2, two records are filled and 3 is returned. A capacity of 0 thus asks for the count
        // alone, and displays may then be null.
        if (listed < capacity) {
            vcpb_display_info &out = displays[listed];
            std::memset(&out, 0, sizeof out);
            std::copy_n(info.szDevice, 31, out.device_name);
            out.device_name[31] = 0;
            out.primary = (info.dwFlags & kMonitorInfoPrimary) != 0;
            out.physical_count = -1;
            describe_physical(monitor, out);
        }
        if (listed == INT32_MAX) break;
        ++listed;
    }
    return listed;
}

}  // namespace vcpb::monitor
