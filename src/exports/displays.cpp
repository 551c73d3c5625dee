// The display listing's export (include/vcpbridge_displays.h), native
// library only.
#include "monitor/listing.h"
#include "vcpbridge_displays.h"

extern "C" {

VCPB_API int32_t vcpb_list_displays(vcpb_display_info *displays, int32_t capacity) {
    return vcpb::monitor::list_displays(displays, capacity);
}

}  // extern "C"
