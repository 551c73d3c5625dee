/*
 * Asks the library once whether the displays are cloned and puts the answer into one report twice,
 * as a boolean and as a yes-or-no sentence.
 */
#include "commands/topology.h"

#include "commands/command.h"
#include "commands/setups.h"
#include "vcpbridge.h"

namespace vcpctl {

Report clone_topology() {
    bool clone = GetCurrentDisplayConfig();
    Report r;
    r.data["clone_topology"] = clone;
    r.text = std::string("the displays are in clone topology: ") + (clone ? "yes" : "no");
    return r;
}

Check setup_topology(CLI::App &, Context &context) { return report_check(context, clone_topology); }

}  // namespace vcpctl
