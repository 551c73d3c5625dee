// The desktop source over the wlr foreign-toplevel protocol. Not built yet: it does not answer.
#include "platform/linux/desktop_source.h"

namespace vcpb::platform::linux_os {

std::unique_ptr<DesktopSource> open_wlr_source(std::string *why) {
    *why = "not available in this build";
    return nullptr;
}

}  // namespace vcpb::platform::linux_os
