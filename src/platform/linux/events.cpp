// The event-loop exports of vcpbridge_events.h (native library only).
#include "vcpbridge_events.h"

#include "platform/linux/desktop.h"

extern "C" {

VCPB_API int vcpb_events_fd(void) { return vcpb::platform::linux_os::events_fd(); }

VCPB_API int vcpb_events_dispatch(void) { return vcpb::platform::linux_os::dispatch_events(); }

}
