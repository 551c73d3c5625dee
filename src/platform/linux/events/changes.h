// What happens to the machine besides the foreground, for hosts that ask
// (vcpbridge_events.h, vcpb_events_on_system_change): displays that come,
// go or move to another bus (hotplug.h), and the system waking from sleep.
// All of it on the event loop (loop.h), delivered during its dispatch on
// the caller's thread.
#pragma once

#include <string>

#include "vcpbridge_events.h"

namespace vcpb::platform::linux_os {

// Listens (callback not null) or stops (null); the changes heard here, or
// -1 when the event descriptor cannot be had.
int listen_for_system_changes(vcpb_system_change_callback callback, void *context);

// Whether a host listens: the foreground watcher then waits for an X
// server that went away rather than cutting its hooks off.
bool system_changes_heard();

// Why logind's sleep and wake signals cannot be heard here (no system bus,
// no D-Bus library); empty when they can. For diagnostics: opens and closes
// a connection of its own.
std::string sleep_watch_problem();

// Tells the host of a change (during a dispatch).
void tell_system_change(int change);

// Takes what the sources have, releases the buses that went, and tells the
// host; called at the start of each dispatch.
void dispatch_system_changes();

}  // namespace vcpb::platform::linux_os
