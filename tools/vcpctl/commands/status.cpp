// vcpctl status [--follow]: the lines status bars read (client/status.h
// does the work).
#include "base/failure.h"
#include "client/status.h"
#include "commands/command.h"
#include "commands/selector.h"
#include "commands/setups.h"
#include "host/host.h"

namespace vcpctl {

namespace {

// The feature's name is kept apart from the request, which holds a pointer to the Feature found
// from it once the command line is parsed.
struct StatusOptions {
    client::StatusRequest request;
    std::string feature = "brightness";
};

}  // namespace

Check setup_status(CLI::App &command, Context &context) {
    auto &o = context.storage<StatusOptions>();
    command.add_flag("-f,--follow", o.request.follow,
                     "keep running: a line whenever the value changes, a monitor comes or goes or a rule writes");
    command.add_option("-d,--display", o.request.display, "only the monitor this selector names")
        ->type_name("SELECTOR");
    command.add_option("--feature", o.feature, "the feature shown (default: brightness)")->type_name("FEATURE");
    command
        .add_option("--format", o.request.format,
                    "each line's text, with {monitor} {device} {selector} {feature} {value} {maximum} {percent} "
                    "{event} (default: '{monitor} {feature} {percent}%'; with --json the text field, '{percent}%')")
        ->type_name("TEXT");
    // Everything that can be wrong on the command line is checked here, before client::status
    // starts.
    return [&context, &o] {
        client::StatusRequest &r = o.request;
        r.feature = &find_feature(o.feature);
        client::check_status_format(r.format);
        // The result is dropped: the call is made for its usage error, such as a bad bus number.
        // An empty selector needs no check.
        if (!r.display.empty()) parse_selector(r.display);
        r.json = context.json;
        if (host::simulated()) usage_error("status needs the session service, on this PC's own platform");
        // r refers into the options that context.storage holds, not to a local of the check, so it
        // must stay valid until Run is called.
        return Run([&r] { return client::status(r); });
    };
}

}  // namespace vcpctl
