#include "state.h"

#include <new>

namespace vcpb {

namespace {
// Constant-initialised: the record holds its load-time values before any
// code of ours runs.
LibraryState g_state{};
}  // namespace

LibraryState &state() { return g_state; }

void reset_library_state() {
    g_state.~LibraryState();
    new (&g_state) LibraryState{};
}

}  // namespace vcpb
