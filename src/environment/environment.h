// Two questions about the attached displays; neither touches the library
// state or the selection.
#pragma once

namespace vcpb::environment {

// An active display whose device ID carries the maker's PNP ID "OVX".
bool maker_display_attached();
// The current display topology is clone.
bool clone_topology();

}  // namespace vcpb::environment
