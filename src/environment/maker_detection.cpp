#include "environment/environment.h"

namespace vcpb::environment {

// Placeholder until the environment queries land.
bool maker_display_attached() { return false; }

}  // namespace vcpb::environment
