// The simulated display devices (adapters and their displays) and the
// display configuration database, as EnumDisplayDevicesW,
// GetDisplayConfigBufferSizes and QueryDisplayConfig of the simulated
// backend report them.
//
//   World w;
//   auto &a = w.devices.add_adapter();                      // \\.\DISPLAY1
//   a.add_display(u"MONITOR\\OVX2401\\{...}\\0001");         // active and attached
//   a.add_display(u"MONITOR\\ABC0001\\{...}\\0002", p::DISPLAY_DEVICE_ACTIVE | 0x8);
//   w.devices.add_adapter().gap = true;                      // the adapter list ends here...
//   w.devices.add_adapter().add_display(u"MONITOR\\OVX...");  // ...so this one is never reported
//   w.devices.config.topology = p::DISPLAYCONFIG_TOPOLOGY_CLONE;
//
// EnumDisplayDevicesW(null, i, ...) reports adapter i; with an adapter's
// DeviceName it reports that adapter's display i. It returns zero past the
// end of a list, at an entry marked as a gap, and for a name no adapter has.
// Every call is logged, e.g. "EnumDisplayDevicesW(null, 0, cb=840, 0)" and
// "EnumDisplayDevicesW(\\.\DISPLAY1, 2, cb=840, 0)", and checked: a null
// record or a cb other than 840 is a violation (and the call returns zero);
// so is a record that is not zero-filled apart from cb, for every display
// call and every adapter call but the one for index 0.
//
// GetDisplayConfigBufferSizes reports config.paths and config.modes (it
// writes no count when config.sizes_status is not ERROR_SUCCESS).
// QueryDisplayConfig checks what it receives, recording a violation when an
// array is null, is not a live block from AllocateMemory, is not zero-filled,
// or is smaller than the count passed for it or than the count the size query
// gave. It returns ERROR_INVALID_PARAMETER for flags other than
// QDC_DATABASE_CURRENT or a null count or topology pointer;
// ERROR_INSUFFICIENT_BUFFER when the counts passed are smaller than the
// configuration needs (query_paths/query_modes, standing for a configuration
// that changed after the size query); otherwise config.query_status. On
// success it fills the arrays, writes back the counts and writes
// config.topology; on failure it writes nothing, except the topology when
// writes_topology_on_failure is set. Logged as
// "GetDisplayConfigBufferSizes(0x04, paths=0, modes=0)" and
// "QueryDisplayConfig(0x04, 1, paths[72 bytes], 2, modes[128 bytes], topology=1)",
// with the values the caller passed in.
//
// Injected faults (World::inject): on EnumDisplayDevicesW, `fails` returns
// zero without writing, `fails_after_writing` writes the record and returns
// zero, `returns_other_nonzero` returns kOtherNonzero instead of 1. On the
// two display configuration operations, `fails` returns ERROR_GEN_FAILURE
// without writing and `fails_after_writing` writes the outputs and then
// returns ERROR_GEN_FAILURE; `returns_other_nonzero` is ignored.
//
// Adapters and displays sit in deques: references from add_adapter() and
// add_display() stay valid while more are added.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/platform.h"

namespace vcpb::sim {

namespace p = vcpb::platform;

// State flags the library does not name.
constexpr p::DWORD kDisplayAttached = 0x2;        // display records: attached
constexpr p::DWORD kAdapterPrimaryDevice = 0x4;   // adapter records: the primary adapter
constexpr p::LONG kErrorGenFailure = 31;
constexpr p::LONG kErrorInvalidParameter = 87;
constexpr p::LONG kErrorInsufficientBuffer = 122;

// A display (monitor or projector) attached to an adapter.
struct DisplayDevice {
    std::u16string device_name;  // "\\.\DISPLAY1\Monitor0"
    std::u16string device_string = u"Generic PnP Monitor";
    p::DWORD state_flags = p::DISPLAY_DEVICE_ACTIVE | kDisplayAttached;
    // Hardware-ID form: "MONITOR\" (8 units), the PNP manufacturer ID, more.
    std::u16string device_id;
    // False: DeviceID gets all 128 units, the ID padded with '#', and no
    // terminator; DeviceKey is then filled to its end as well, so a read
    // that runs past DeviceID leaves the record.
    bool device_id_terminated = true;
    std::u16string device_key = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
                                u"{4d36e96e-e325-11ce-bfc1-08002be10318}\\0000";
    // The enumeration returns zero at this display's index, though later
    // displays exist.
    bool gap = false;
};

struct Adapter {
    std::u16string device_name;  // "\\.\DISPLAY1"
    std::u16string device_string = u"Simulated Display Adapter";
    p::DWORD state_flags = p::DISPLAY_DEVICE_ACTIVE;  // 0x1: attached to the desktop
    std::u16string device_id = u"PCI\\VEN_5A5A&DEV_0001&SUBSYS_00000000&REV_00";
    std::u16string device_key = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\"
                                u"{00000000-0000-0000-0000-000000000001}\\0000";
    std::deque<DisplayDevice> displays;
    // The enumeration returns zero at this adapter's index, though later
    // adapters exist.
    bool gap = false;

    // A display named "<adapter>\Monitor<n>", n counting from 0.
    DisplayDevice &add_display(std::u16string device_id,
                               p::DWORD state_flags = p::DISPLAY_DEVICE_ACTIVE | kDisplayAttached);
};

struct DisplayConfig {
    // What the size query reports and a successful query writes back.
    p::UINT32 paths = 1, modes = 2;
    p::LONG sizes_status = p::ERROR_SUCCESS;
    // The query's status when its arguments and arrays are acceptable.
    p::LONG query_status = p::ERROR_SUCCESS;
    p::DISPLAYCONFIG_TOPOLOGY_ID topology = p::DISPLAYCONFIG_TOPOLOGY_INTERNAL;
    bool writes_topology_on_failure = false;
    // Counts the query needs when they differ from paths and modes: the
    // configuration changed after the size query.
    std::optional<p::UINT32> query_paths, query_modes;

    // Kept by the backend: the counts the last size query gave.
    p::UINT32 given_paths = 0, given_modes = 0;
};

struct DeviceTree {
    std::deque<Adapter> adapters;
    DisplayConfig config;

    // An adapter named "\\.\DISPLAY<n>", n counting from 1, unless a name is
    // given.
    Adapter &add_adapter(std::u16string device_name = {});
    // The adapter with this DeviceName (the first, when several have it),
    // or null. Found through an index of the names adapters had when they
    // were added: renaming an adapter to the name of another after a look-up
    // may find the other.
    Adapter *adapter_named(std::u16string_view device_name);

   private:
    std::unordered_map<std::u16string, std::size_t> first_of_name_;
    std::size_t indexed_ = 0;  // adapters[0, indexed_) are in first_of_name_
};

}  // namespace vcpb::sim
