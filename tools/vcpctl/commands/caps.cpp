// vcpctl caps: what the selected monitor's capabilities string says
// (monitor_reports.h), or the string itself with --raw.
#include "base/failure.h"
#include "base/output.h"
#include "commands/command.h"
#include "commands/each_monitor.h"
#include "commands/monitor_reports.h"
#include "commands/setups.h"
#ifndef _WIN32
#include "client/one_shot.h"
#endif

namespace vcpctl {

namespace {

struct CapsOptions {
    bool raw = false;
    bool refresh = false;
};

}  // namespace

Check setup_caps(CLI::App &command, Context &context) {
    auto &o = context.storage<CapsOptions>();
    command.add_flag("--raw", o.raw,
#ifdef _WIN32
                     "print the capabilities string as the monitor sent it, byte for byte (on a console, which "
                     "shows text only, bytes other than printable ASCII as \\xNN)"
#else
                     "print the capabilities string as the monitor sent it, byte for byte"
#endif
    );
    command.add_flag("--refresh", o.refresh,
                     "ask the monitor even when its capabilities string is remembered from an earlier run, and "
                     "remember the new answer (on Linux, where strings are kept in $XDG_CACHE_HOME/vcpbridge; "
                     "VCPB_CAPABILITIES_CACHE=off keeps none)");
    return [&context, &o] {
        Target t = context.target.target();
        // The bytes of several monitors, one after another, would not say
        // where one ends.
        if (o.raw && !context.json && selects_all(t))
            usage_error("caps --raw prints one monitor's bytes: name one monitor, or add --json");
        return Run([&context, &o, t] {
#ifndef _WIN32
            // The service keeps its own strings: --refresh asks the monitor here.
            if (!o.refresh)
                if (auto service = client::service_for(t, context.direct))
                    return client::capabilities(*service, t, o.raw, context.json);
#endif
            // Before the monitors are served: children per bus inherit it.
            if (o.refresh) host::ask_monitors_anew();
            return for_each_monitor(t, context.json, [&](const Selection &s) {
                if (o.raw && !context.json) {
                    write_out_bytes(raw_capabilities(s).text);
                    write_out("\n");
                } else {
                    if (o.raw)
                        context.print(raw_capabilities(s));
                    else
                        context.print_wrapped(describe_capabilities(s));
                }
                return 0;
            });
        });
    };
}

}  // namespace vcpctl
