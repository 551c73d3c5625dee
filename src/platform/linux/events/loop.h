// The Linux backend's one event loop: one epoll set, whose descriptor is
// the one of vcpbridge_events.h, and one dispatch that serves every part
// of the backend in a fixed order. No part makes, adds to or waits on an
// epoll set of its own: each puts its descriptors here and is served here.
//
// A dispatch runs on the caller's thread and never blocks. It serves, in
// this order:
//   1. the system changes (events/changes.h): hot-plug, sleep and wake, so
//      that buses that went are released before anything else uses them;
//   2. the desktop (watcher.h): a desktop that went away tried again, then
//      the windows that came to the front, to the hooks;
//   3. the joined sources: the simulated desktop's posted switches, so a
//      host's loop runs unchanged on a simulated world;
//   4. the sources with a handler of their own, whose descriptor is
//      readable, in the order they were added.
// A dispatch asked for while one runs (from a host's callback) does
// nothing and returns 0.
#pragma once

#include <functional>

namespace vcpb::platform::linux_os {

// The epoll set, made on first use; the same for the process's life, or -1
// when it cannot be had.
int events_fd();

// Puts fd in the set (readable, level-triggered) for a part of the stages
// 1 and 2 above, which asks its own sources at every dispatch; false when
// it cannot be added. remove_source takes it out again (closing fd does
// too, but a part removes what it added before it closes it).
bool add_source(int fd);
void remove_source(int fd);

// A source served at stage 4: ready runs during a dispatch in which fd is
// readable. ready may remove its own source or others.
bool add_source(int fd, std::function<void()> ready);

// A source joined at stage 3, once per process: dispatch runs at every
// dispatch and returns how many foreground changes it delivered.
void join_events(int fd, int (*dispatch)());

// Keeps the descriptor readable until the next dispatch: a part read
// outside a dispatch what it will deliver in the next one. forget_readable
// undoes it when what was kept is gone.
void keep_readable();
void forget_readable();

// One dispatch: the foreground changes delivered, or -1 once the desktop
// the hooks need is lost (watcher.h).
int dispatch_events();

}  // namespace vcpb::platform::linux_os
