#include "environment/environment.h"

namespace vcpb::environment {

// Placeholder until the environment queries land.
bool clone_topology() { return false; }

}  // namespace vcpb::environment
