// Changing the platform in force while the library may hold things the old
// platform gave: the selection's physical monitors, the found monitor, the
// WinEvent hook. (Process handles live only inside a notification.)
#pragma once

#include "platform/platform.h"

namespace vcpb {

// Releases what the library holds through the platform in force: destroys
// the selection's handles and frees its array, forgets the found monitor,
// removes the hook. Makes no platform call when nothing is held.
void release_platform_holdings();

// Puts the table in force, first releasing what the library holds through
// the table that gave it, so that no handle of one platform ever reaches
// another. Nothing happens when the table is already in force.
void use_platform(const platform::Platform &table);

}  // namespace vcpb
