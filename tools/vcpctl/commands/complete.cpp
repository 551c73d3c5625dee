// vcpctl __complete: for the shells' completion scripts, what this PC
// offers at the moment of completing, one candidate a line. Hidden from
// the help.
#include "base/output.h"
#include "commands/command.h"
#include "commands/setups.h"
#include "host/host.h"

namespace vcpctl {

namespace {

// A device name as -d takes it most simply: without the "\\.\" of Windows.
std::string device_key_form(const std::string &device) {
    const std::string prefix = "\\\\.\\";
    return device.compare(0, prefix.size(), prefix) == 0 ? device.substr(prefix.size()) : device;
}

}  // namespace

Check setup_complete(CLI::App &command, Context &context) {
    auto &what = context.storage<std::string>();
    command.add_option("WHAT", what)->required()->check(CLI::IsMember({"displays"}));
    return [] {
        return Run([] {
            std::string out;
            // Device names and all: the identity selectors hold spaces and
            // colons, which the shells split words at.
            for (auto &d : host::displays()) out += device_key_form(d.device) + "\n";
            out += "all\n";
            write_out(out);
            return 0;
        });
    };
}

}  // namespace vcpctl
