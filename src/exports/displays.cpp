// The exports of include/vcpbridge_displays.h (native library only): the
// display listing and the capabilities text.
#include "features/features.h"
#include "monitor/listing.h"
#include "vcpbridge_displays.h"

extern "C" {

VCPB_API int32_t vcpb_list_displays(vcpb_display_info *displays, int32_t capacity) {
    return vcpb::monitor::list_displays(displays, capacity);
}

VCPB_API int32_t vcpb_capabilities_string(char *buffer, int32_t size) {
    return vcpb::features::capabilities_text(buffer, size);
}

}  // extern "C"
