// vcpctl step: what a brightness key runs (client/step.h does the work).
#include "base/failure.h"
#include "client/step.h"
#include "commands/command.h"
#include "commands/selector.h"
#include "commands/setups.h"
#include "commands/writes.h"

namespace vcpctl {

namespace {

struct StepOptions {
    client::StepRequest request;
    std::vector<std::string> words;
    bool no_osd = false;
};

}  // namespace

Check setup_step(CLI::App &command, Context &context) {
    // CLI11 fills this storage when the command line is parsed, after setup_step has returned, and
    // the lambdas below keep references into it. A local StepOptions would be gone by then.
    auto &o = context.storage<StepOptions>();
    command.add_option("STEP", o.words,
                       "[FEATURE] +N or -N, or +N% or -N% of each monitor's range, e.g. +5, brightness -10%, "
                       "volume +2 (brightness unless a feature is named)")
        ->expected(1, 2)
        ->required();
    command
        .add_option("-t,--target", o.request.target,
                    "which monitors: all (the default), focused (the one showing the window in front), pointer "
                    "(the one under the pointer), or a -d selector")
        ->type_name("TARGET");
    command.add_flag("--no-osd", o.no_osd, "show no level on screen");
    return [&context, &o] {
        client::StepRequest &r = o.request;
        // The last word is the step, and the first of two is the feature: "volume +2" looks up
        // volume and parses +2, while "+5" alone steps brightness.
        r.feature = &find_feature(o.words.size() == 2 ? o.words[0] : "brightness");
        client::parse_step(o.words.back(), r);
        // A negative vcp_code makes the check below use mccs_code instead; otherwise vcp_code is
        // narrowed to 8 bits.
        const Feature &f = *r.feature;
        if (!f.set) usage_error(std::string(f.name) + " takes no value to step");
        // Only a continuous feature takes a step: the check of set's +N.
        parse_value_argument("+1", f.vcp_code < 0 ? f.mccs_code : static_cast<uint8_t>(f.vcp_code));
        if (r.target.empty()) usage_error("--target needs all, focused, pointer or a selector");
        // The words focused and pointer skip the selector syntax. Anything else, "all" included,
        // is parsed here just for the check: the result is dropped and the target travels on as
        // text.
        if (r.target != "focused" && r.target != "pointer") parse_selector(r.target);
        r.osd = !o.no_osd;
        r.json = context.json;
        return Run([&r] { return client::step(r); });
    };
}

}  // namespace vcpctl
