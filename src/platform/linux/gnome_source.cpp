// The GNOME Shell desktop source: a Shell extension that signals the focus
// window's process on the session bus. Not built yet: it does not answer.
#include "platform/linux/desktop_source.h"

namespace vcpb::platform::linux_os {

std::unique_ptr<DesktopSource> open_gnome_source(std::string *why) {
    *why = "not available in this build";
    return nullptr;
}

}  // namespace vcpb::platform::linux_os
