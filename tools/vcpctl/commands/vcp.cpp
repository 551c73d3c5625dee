/*
 * Reads or writes a VCP code given by number. The work is staged: setup_vcp declares the options,
 * the check it returns turns their texts into a code, a value and a target, and the Run made by
 * that check acts on them. Outside Windows the Run hands the work to the session service when
 * service_for gives one; otherwise get_vcp or set_vcp runs for the target's monitors in this
 * process. Both build on vcp_base, so reads and writes identify monitor and code alike.
 */
#include "commands/vcp.h"

#include "base/failure.h"
#include "base/text.h"
#include "commands/command.h"
#include "commands/each_monitor.h"
#include "commands/setups.h"
#include "commands/write_check.h"
#ifndef _WIN32
#include "client/one_shot.h"
#endif
#include "readers/mccs_table.h"

namespace vcpctl {

namespace {

Report vcp_base(const Selection &s, uint8_t code) {
    Report r;
    r.data = s.where();
    r.data["vcp_code"] = hex_code(code);
    r.data["name"] = mccs::describe(code);
    return r;
}

// Both lambdas hold the code by value, so the Writable stays usable after this function returns.
// The library's result counts as success only when it is 1.
Writable writable(uint8_t code) {
    return {vcp_label(code), code, code,
            [code](vcpb_dword *current, vcpb_dword *maximum) {
                return Projector_Get_VCP_code(code, current, maximum) == 1;
            },
            [code](vcpb_dword v) { return Projector_SET_VCP_code(code, v) == 1; }};
}

}  // namespace

WriteResult set_vcp(const Selection &s, uint8_t code, const ValueArgument &value, const WriteOptions &o) {
    return write_value(s, writable(code), value, o, vcp_base(s, code));
}

Report set_vcp(const Selection &s, uint8_t code, uint32_t value) {
    // The number is wrapped as an absolute value with default write options, and just the report
    // is handed back: the rest of the WriteResult is dropped.
    return set_vcp(s, code, ValueArgument{ValueArgument::Kind::absolute, value, 0, false, 0, {}}, WriteOptions{})
        .report;
}

Report get_vcp(const Selection &s, uint8_t code) {
    vcpb_dword current = 0, maximum = 0;
    if (Projector_Get_VCP_code(code, &current, &maximum) != 1)
        failed("reading VCP " + hex_code(code) + " from " + s.device() + " failed " +
               failure_reason("the monitor did not answer"));
    Report r = vcp_base(s, code);
    // A code that runs from 0 to its maximum says its minimum, as the
    // features that report one do.
    if (write_check::needs_maximum(code, nullptr)) r.data["minimum"] = 0;
    r.data["current"] = current;
    r.data["maximum"] = maximum;
    r.text = vcp_label(code) + " = " + named_value(r, "current_name", code, current) + " (maximum " +
             std::to_string(maximum) + ")";
    return r;
}

namespace {

struct VcpOptions {
    std::string code_text, value_text;
    WriteOptions write;
};

}  // namespace

Check setup_vcp(CLI::App &command, Context &context) {
    auto &o = context.storage<VcpOptions>();
    command.require_subcommand(0, 1);  // none is reported below, more clearly than CLI11 would
    // Has to come before the subcommands are added, because they inherit it: it lets an option of
    // the outer command stand after get or set.
    command.fallthrough();
    auto *get = command.add_subcommand("get", "read a VCP code: current value and maximum");
    get->add_option("CODE", o.code_text, "VCP code, 0x-prefixed hex or decimal, e.g. 0xE0")->required();
    auto *set = command.add_subcommand("set", "write a value to a VCP code");
    set->add_option("CODE", o.code_text, "VCP code, 0x-prefixed hex or decimal, e.g. 0xE0")->required();
    set->add_option("VALUE", o.value_text,
                    "the new value: decimal or 0x-prefixed hex, +N or -N to step from the current value, N% of "
                    "the range, or a value's name as caps prints it")
        ->required();
    add_write_options(*set, o.write);
    return [&context, &o, get, set]() -> Run {
        if (get->parsed()) {
            uint8_t code = parse_vcp_code(o.code_text, "CODE");
            Target t = context.target.target();
            // The code and the target are copied because they are locals of the check, which has
            // returned by the time this runs.
            return [&context, code, t] {
#ifndef _WIN32
                if (auto service = client::service_for(t, context.direct))
                    return client::get_vcp(*service, t, code, context.json);
#endif
                return for_each_monitor(t, context.json, [&](const Selection &s) {
                    context.print(get_vcp(s, code));
                    return 0;
                });
            };
        }
        if (set->parsed()) {
            uint8_t code = parse_vcp_code(o.code_text, "CODE");
            // The code is parsed first because the value's meaning depends on it: the same name
            // can stand for different numbers under different codes.
            ValueArgument value = parse_value_argument(o.value_text, code);
            Target t = context.target.target();
            return [&context, &o, code, value, t] {
#ifndef _WIN32
                // A value that service_takes turns down never looks for the service; like a
                // missing service, it leaves a null pointer and the write goes through the loop
                // below.
                if (auto service = client::service_takes(value) ? client::service_for(t, context.direct) : nullptr)
                    return client::set_vcp(*service, t, code, value, o.write, context.json);
#endif
                return for_each_monitor(t, context.json, [&](const Selection &s) {
                    return print_write(set_vcp(s, code, value, o.write), context.json);
                });
            };
        }
        // Reached when neither subcommand was given, which the minimum of 0 above lets through the
        // parser.
        usage_error("vcp needs a command: get CODE, or set CODE VALUE\nRun 'vcpctl vcp --help' for the list.");
    };
}

}  // namespace vcpctl
