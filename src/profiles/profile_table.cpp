#include "profiles/profile_table.h"

#include "frame/state.h"

namespace vcpb::profiles {

// Placeholder until the profile table lands.
void empty_table() {}
bool set_app(const platform::WCHAR *, platform::DWORD, int32_t) { return false; }
bool delete_app(const platform::WCHAR *) { return false; }

}  // namespace vcpb::profiles
