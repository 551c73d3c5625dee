// The simulated desktop: processes, windows, the foreground window and the
// installed WinEvent hooks.
#pragma once

namespace vcpb::sim {

struct Desktop {};

}  // namespace vcpb::sim
