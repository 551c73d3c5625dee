// The demo command: a scripted tour of every command on the simulated
// world, showing what reaches the monitor after each step.
#pragma once

namespace vcpctl {

// Returns the exit status: 0 when every step worked.
int run_demo(bool json);

}  // namespace vcpctl
