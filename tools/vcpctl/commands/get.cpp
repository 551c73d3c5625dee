/*
 * Reads one named feature and reports its value. The Check from setup_get resolves the feature
 * name and the target; the Run it returns then either hands the request to a client service, where
 * there is one, or calls get_feature for each selected monitor. get_feature reads through the
 * function pointers in the Feature row.
 */
#include "commands/get.h"

#include "base/failure.h"
#include "base/text.h"
#include "commands/command.h"
#include "commands/each_monitor.h"
#include "commands/setups.h"
#include "commands/write_check.h"
#ifndef _WIN32
#include "client/one_shot.h"
#endif

namespace vcpctl {

Report get_feature(const Selection &s, const Feature &f) {
    vcpb_dword minimum = 0, current = 0, maximum = 0;
    // The reader that reports a minimum is preferred; with the other one, minimum stays 0. A row
    // must have one of the two, since get is called without a null test.
    bool ok = f.get_range ? f.get_range(&minimum, &current, &maximum) == 1 : f.get(&current, &maximum) == 1;
    if (!ok)
        failed("reading " + std::string(f.name) + " from " + s.device() + " failed " +
               failure_reason("the monitor did not answer"));
    Report r;
    r.data = s.where();
    r.data["feature"] = f.name;
    if (f.vcp_code >= 0) r.data["vcp_code"] = hex_code(static_cast<unsigned>(f.vcp_code));
    // The minimum of every feature that runs from one: the platform's own,
    // else 0 for one that runs from 0 to its maximum.
    if (f.get_range || write_check::needs_maximum(f.mccs_code, nullptr)) r.data["minimum"] = minimum;
    r.data["current"] = current;
    r.data["maximum"] = maximum;
    r.text = std::string(f.name) + " = " + named_value(r, "current_name", f.vcp_code, current) + " (" +
             (f.get_range ? "minimum " + std::to_string(minimum) + ", " : "") + "maximum " + std::to_string(maximum) +
             ")";
    return r;
}

Check setup_get(CLI::App &command, Context &context) {
    auto &feature_name = context.storage<std::string>();
    command.add_option("FEATURE", feature_name, "feature name, e.g. brightness or display-mode (see: vcpctl features)")
        ->required();
    // The parser fills feature_name after this setup has run, hence the capture by reference. An
    // unknown name throws here, before a monitor is read.
    return [&context, &feature_name] {
        const Feature &f = find_feature(feature_name);
        Target t = context.target.target();
        return Run([&context, &f, t] {
#ifndef _WIN32
            if (auto service = client::service_for(t, context.direct))
                return client::get_feature(*service, t, f, context.json);
#endif
            return for_each_monitor(t, context.json, [&](const Selection &s) {
                context.print(get_feature(s, f));
                return 0;
            });
        });
    };
}

}  // namespace vcpctl
