// The Linux backend's one door for the project's own hosts (vcpctl and the
// session service run inside it): what they may know of this machine
// beyond the seam, for diagnostics, for choosing monitors by who they are,
// and for sparing a second read of what the library has already read.
// Hosts name these through the namespace below (through an alias such as
// `namespace os = vcpb::platform::linux_os::door;`), never the backend's
// own headers or namespace, so that what is offered is listed here once and
// the rest of the backend can change behind it.
#pragma once

#include "platform/linux/ddc/bus_choice.h"
#include "platform/linux/ddc/capabilities_cache.h"
#include "platform/linux/ddc/channel.h"
#include "platform/linux/ddc/displays.h"
#include "platform/linux/ddc/exchange.h"
#include "platform/linux/ddc/i2c.h"
#include "platform/linux/ddc/sysfs.h"
#include "platform/linux/desktop/gnome.h"
#include "platform/linux/desktop/output_at.h"
#include "platform/linux/desktop/report.h"
#include "platform/linux/desktop/topology.h"
#include "platform/linux/events/backlight.h"
#include "platform/linux/events/changes.h"
#include "platform/linux/events/loop.h"
#include "platform/linux/monitors.h"
#include "platform/linux/os/dbus.h"
#include "platform/linux/os/dbus_server.h"
#include "platform/linux/os/xdg.h"
#include "platform/linux/watcher.h"
// Last: its function sd_bus() would hide the type sd_bus from headers that
// name it inside this namespace.
#include "platform/linux/os/libraries.h"

namespace vcpb::platform::linux_os::door {

// The displays as the kernel shows them (ddc/displays.h, ddc/sysfs.h):
// one reading kept for a whole command by a DiscoveryHold; whether a
// connector is a laptop's own panel (desktop/topology.h).
using linux_os::DiscoveryHold;
using linux_os::Display;
using linux_os::internal_panel_name;
using linux_os::read_snapshot;
using linux_os::Snapshot;
namespace sysfs = linux_os::sysfs;

// The DDC/CI side: which bus a display's channel is on and how it was
// found (ddc/bus_choice.h), a channel of one's own for diagnostics
// (ddc/channel.h, ddc/i2c.h), why the library's last call failed when
// another process held the bus, the capabilities already read, and the
// capabilities remembered across processes; where the hold after a write
// is kept, and what was refused on the way (ddc/channel.h).
using linux_os::busy_failure;
using linux_os::Channel;
using linux_os::choose_ddc_bus;
using linux_os::choose_hold_folder;
using linux_os::ddc_bus;
using linux_os::DdcBusChoice;
using linux_os::HoldFolder;
using linux_os::kept_capabilities;
namespace capabilities_cache = linux_os::capabilities_cache;
namespace i2c = linux_os::i2c;
// A DDC/CI operation stepped from a host's own timers rather than slept
// through (ddc/exchange.h, Channel::step): the session service's engines.
using linux_os::Operation;

// The one event loop (events/loop.h): a host's own descriptors served at
// the end of each dispatch of vcpbridge_events.h's descriptor. And D-Bus
// (os/dbus.h, os/dbus_server.h), with the backend's checks of who sends
// what: the service's server side on the session bus, the rules' light
// sensor on the system bus, rules status and vcpctl's service client
// on the session bus.
using linux_os::add_source;
using linux_os::remove_source;
namespace dbus = linux_os::dbus;

// The desktop: what stands between this session and the foreground
// watcher (desktop/report.h), the source in use and why one that answered
// could not be used (watcher.h), the sleep watch, and our GNOME Shell
// extension's state (desktop/gnome.h).
using linux_os::desktop_refusal;
using linux_os::desktop_report;
using linux_os::desktop_source_in_use;
using linux_os::DesktopReport;
using linux_os::GnomeShellProbe;
using linux_os::kGnomeExtensionUuid;
using linux_os::probe_gnome_shell;
using linux_os::sleep_watch_problem;
using linux_os::watcher_obstacle;

// The user's folders by the XDG rules, read one way (os/xdg.h): for the
// files the hosts keep (settings, remembered values, the GNOME Shell
// extension's folder).
namespace xdg = linux_os::xdg;

// Which display shows the window in front, or holds the pointer, where the
// desktop tells it (desktop/output_at.h).
using linux_os::display_of;
using linux_os::output_at;
using linux_os::Place;
using linux_os::PlacedOutput;

// sd-bus from the libraries loaded at run time (os/libraries.h), for
// vcpctl's own client of the session service: the tool links no libsystemd.
using linux_os::library_report;
using linux_os::sd_bus;
using linux_os::SdBus;

// The laptop panel's backlight and its changes (events/backlight.h), for
// the monitors that follow it.
using linux_os::Backlight;

}  // namespace vcpb::platform::linux_os::door
