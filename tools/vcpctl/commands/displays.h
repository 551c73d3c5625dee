// vcpctl displays: the display monitors and their physical monitors, each
// with who it is and the selector that names it.
#pragma once

#include "commands/report.h"

namespace vcpctl {

Report list_displays();

}  // namespace vcpctl
