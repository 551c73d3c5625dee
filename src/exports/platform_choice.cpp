/*
 * Swaps platform tables, compared by address, first checking library state for a selection or hook
 * to give back, since both releases go through the table in force.
 */
#include "exports/platform_choice.h"

#include "monitor/selection.h"
#include "profiles/watcher.h"
#include "state.h"

namespace vcpb {

void release_platform_holdings() {
    const LibraryState &s = state();
    if (s.physical_monitor_array || s.found_monitor) monitor::release();
    if (s.hook_handle) profiles::remove_watcher();
}

void use_platform(const platform::Platform &table) {
    if (&platform::in_force() == &table) return;
    release_platform_holdings();
    platform::put_in_force(table);
}

}  // namespace vcpb
