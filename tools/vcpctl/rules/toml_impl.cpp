// toml++'s implementation, compiled once here: Debian ships it as a
// shared library too, but the tool carries its own C++ runtime (see the
// tool's CMakeLists.txt), which a library built against the system's must
// not meet.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
