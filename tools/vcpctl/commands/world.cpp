// vcpctl world: the built-in simulated world as JSON, a starting point for
// a --world file of one's own.
#include "base/output.h"
#include "commands/command.h"
#include "commands/setups.h"
#include "host/host.h"

namespace vcpctl {

Check setup_world(CLI::App &, Context &) {
    return [] {
        return Run([] {
            write_out(host::default_world_json());
            return 0;
        });
    };
}

}  // namespace vcpctl
