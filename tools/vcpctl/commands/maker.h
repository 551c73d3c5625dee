// vcpctl maker: whether an active display of the maker is attached.
#pragma once

#include "commands/report.h"

namespace vcpctl {

Report maker_display();

}  // namespace vcpctl
