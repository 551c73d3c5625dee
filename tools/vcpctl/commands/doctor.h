// vcpctl doctor: what stands between this Linux PC and DDC/CI, each
// obstacle with its fix.
#pragma once

#include "commands/report.h"

namespace vcpctl {

// The checks, in order; data["problems"] counts the obstacles found.
Report run_doctor();

}  // namespace vcpctl
