// A further source on the event descriptor of vcpbridge_events.h, beside
// the desktop's own (events.cpp).
#pragma once

namespace vcpb::platform::linux_os {

// Puts fd in the descriptor's set, once per process, and has
// vcpb_events_dispatch call dispatch after the desktop's own delivery;
// dispatch returns how many foreground changes it delivered. The simulated
// desktop's posted switches come this way, so a host's loop runs unchanged
// on a simulated world.
void join_events(int fd, int (*dispatch)());

}  // namespace vcpb::platform::linux_os
