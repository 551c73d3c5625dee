// The event-loop exports of vcpbridge_events.h (native library only): the
// Linux backend's one event loop (platform/linux/events/loop.h).
#include "vcpbridge_events.h"

#include "platform/linux/events/changes.h"
#include "platform/linux/events/loop.h"

extern "C" {

VCPB_API int vcpb_events_fd(void) { return vcpb::platform::linux_os::events_fd(); }

VCPB_API int vcpb_events_dispatch(void) { return vcpb::platform::linux_os::dispatch_events(); }

VCPB_API int vcpb_events_on_system_change(vcpb_system_change_callback callback, void *context) {
    return vcpb::platform::linux_os::listen_for_system_changes(callback, context);
}

}
