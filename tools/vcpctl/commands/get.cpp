#include "commands/get.h"

#include "base/failure.h"
#include "commands/command.h"
#include "commands/each_monitor.h"
#include "commands/setups.h"

namespace vcpctl {

Report get_feature(const Selection &s, const Feature &f) {
    vcpb_dword minimum = 0, current = 0, maximum = 0;
    bool ok = f.get_range ? f.get_range(&minimum, &current, &maximum) == 1 : f.get(&current, &maximum) == 1;
    if (!ok)
        failed("reading " + std::string(f.name) + " from " + s.device() + " failed " +
               failure_reason("the monitor did not answer"));
    Report r;
    r.data = s.where();
    r.data["feature"] = f.name;
    r.data["vcp_code"] = code_json(f.vcp_code);
    if (f.get_range) r.data["minimum"] = minimum;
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
    return [&context, &feature_name] {
        const Feature &f = find_feature(feature_name);
        Target t = context.target.target();
        return Run([&context, &f, t] {
            return for_each_monitor(t, context.json, [&](const Selection &s) {
                context.print(get_feature(s, f));
                return 0;
            });
        });
    };
}

}  // namespace vcpctl
