/*
 * Writes one named feature to a monitor, through the session service or directly. The VALUE text
 * is parsed once, before the returned Run starts, and whether a value came out of it steers the
 * rest: with one, the feature's operations are wrapped and handed to write_value; without one, the
 * feature's fixed operation runs. The direct path repeats this for each selected monitor with the
 * same parsed value.
 */
#include "commands/set.h"

#include "base/failure.h"
#include "base/text.h"
#include "commands/command.h"
#include "commands/each_monitor.h"
#include "commands/setups.h"
#ifndef _WIN32
#include "client/one_shot.h"
#endif

namespace vcpctl {

std::optional<ValueArgument> parse_set_value(const Feature &f, const std::optional<std::string> &value_text) {
    // A null set operation is what marks a feature without a value. set_feature relies on the same
    // split: it calls set_fixed exactly when this returned nothing.
    if (!f.set) {
        if (value_text) usage_error(std::string(f.name) + " takes no VALUE: setting it always writes 1");
        return std::nullopt;
    }
    if (!value_text) usage_error("set " + std::string(f.name) + " needs a VALUE");
    return parse_value_argument(*value_text, f.mccs_code);
}

namespace {

Report feature_base(const Selection &s, const Feature &f) {
    Report r;
    r.data = s.where();
    r.data["feature"] = f.name;
    // A negative vcp_code means the feature has no code to show, so the field is left out.
    if (f.vcp_code >= 0) r.data["vcp_code"] = hex_code(static_cast<unsigned>(f.vcp_code));
    return r;
}

// The lambdas hold f by reference, so the Feature must outlive the Writable. A feature with
// neither get_range nor get leaves read unset.
Writable writable(const Feature &f) {
    Writable w{f.name, f.vcp_code, f.mccs_code, nullptr, [&f](vcpb_dword v) { return f.set(v) == 1; }};
    if (f.get_range)
        w.read = [&f](vcpb_dword *current, vcpb_dword *maximum) {
            // The minimum has no place in read's signature and is dropped.
            vcpb_dword minimum = 0;
            return f.get_range(&minimum, current, maximum) == 1;
        };
    else if (f.get)
        w.read = [&f](vcpb_dword *current, vcpb_dword *maximum) { return f.get(current, maximum) == 1; };
    return w;
}

}  // namespace

WriteResult set_feature(const Selection &s, const Feature &f, const std::optional<ValueArgument> &value,
                        const WriteOptions &o) {
    if (value) return write_value(s, writable(f), *value, o, feature_base(s, f));
    // A feature that takes no value: its operation always writes 1.
    if (f.set_fixed() != 1)
        failed("writing " + std::string(f.name) + " = 1 to " + s.device() + " failed " +
               failure_reason("the monitor did not accept it"));
    WriteResult result{feature_base(s, f), 0};
    result.report.data["value"] = 1;
    result.report.text = std::string(f.name) + " set to 1";
    if (o.verify) {
        // Its 1 is a command, not a value the monitor keeps.
        const std::string why = std::string(f.name) + " writes a command, not a value that can be read back";
        // Null rather than false: no comparison was made, so none failed.
        result.report.data["verified"] = nullptr;
        result.report.data["not_verified"] = why;
        result.report.text += "; not verified: " + why;
    }
    return result;
}

Report set_feature(const Selection &s, const Feature &f, const std::optional<std::string> &value_text) {
    return set_feature(s, f, parse_set_value(f, value_text), WriteOptions{}).report;
}

namespace {

struct SetOptions {
    std::string feature_name;
    std::optional<std::string> value_text;
    WriteOptions write;
};

}  // namespace

Check setup_set(CLI::App &command, Context &context) {
    auto &o = context.storage<SetOptions>();
    command.add_option("FEATURE", o.feature_name, "feature name (see: vcpctl features)")->required();
    command.add_option("VALUE", o.value_text,
                       "the new value: decimal or 0x-prefixed hex; +N or -N to step from the current value (kept "
                       "within 0 and the maximum); N% of the range (+N% to step by it); or a value's name as caps "
                       "prints it, e.g. hdmi-1 (3d-invert takes none)");
    add_write_options(command, o.write);
    return [&context, &o] {
        const Feature &f = find_feature(o.feature_name);
        // Parsed here so that a bad VALUE stops the command before Run touches a monitor.
        auto value = parse_set_value(f, o.value_text);
        Target t = context.target.target();
        return Run([&context, &o, &f, t, value] {
#ifndef _WIN32
            // A value the service does not take skips the lookup; a null service, for either
            // reason, falls through to the direct write below.
            if (auto service = client::service_takes(value) ? client::service_for(t, context.direct) : nullptr)
                return client::set_feature(*service, t, f, value, o.write, context.json);
#endif
            return for_each_monitor(t, context.json, [&](const Selection &s) {
                return print_write(set_feature(s, f, value, o.write), context.json);
            });
        });
    };
}

}  // namespace vcpctl
