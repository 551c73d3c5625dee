// The KWin desktop source: a script loaded into KWin over D-Bus that
// reports the active window's process. Not built yet: it does not answer.
#include "platform/linux/desktop_source.h"

namespace vcpb::platform::linux_os {

std::unique_ptr<DesktopSource> open_kwin_source(std::string *why) {
    *why = "not available in this build";
    return nullptr;
}

}  // namespace vcpb::platform::linux_os
