// vcpctl topology: whether the displays are in clone topology.
#pragma once

#include "commands/report.h"

namespace vcpctl {

Report clone_topology();

}  // namespace vcpctl
