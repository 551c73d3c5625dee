/*
 * Asks one support question of each monitor the command addresses and reports the answer as
 * numbers and as a reading of them. setup_query registers the argument and returns a check; the
 * check resolves the question and the target and returns the Run that for_each_monitor drives,
 * with query_support making the report for one selection at a time.
 */
#include "commands/query.h"

#include "base/failure.h"
#include "base/text.h"
#include "commands/command.h"
#include "commands/each_monitor.h"
#include "commands/setups.h"

namespace vcpctl {

Report query_support(const Selection &s, const SupportQuery &q) {
    vcpb_dword current = 0, maximum = 0;
    // The call returns 1 on success; on another result current and maximum are not used.
    if (q.query(&current, &maximum) != 1)
        failed("reading " + std::string(q.name) + " support (VCP " + hex_code(static_cast<unsigned>(q.vcp_code)) +
               ") from " + s.device() + " failed " + failure_reason("the monitor did not answer"));
    Report r;
    r.data = s.where();
    r.data["support"] = q.name;
    r.data["vcp_code"] = hex_code(static_cast<unsigned>(q.vcp_code));
    r.data["current"] = current;
    r.data["maximum"] = maximum;
    r.text = std::string(q.name) + " (VCP " + hex_code(static_cast<unsigned>(q.vcp_code)) +
             ") = " + std::to_string(current) + " (maximum " + std::to_string(maximum) + ")";
    // What the answer says, as far as its form tells: a question of yes or
    // no answers 0 or 1; the others answer with bits, one a thing supported.
    const bool asks_yes_or_no = q.vcp_code == 0xEE || q.vcp_code == 0xEF;
    // A yes-or-no question answered with more than 1 gets neither "answer" nor "bits": only the
    // raw numbers are reported.
    if (asks_yes_or_no && current <= 1) {
        r.data["answer"] = current == 1;
        r.text += current == 1 ? ": yes" : ": no";
    } else if (!asks_yes_or_no) {
        Json bits = Json::array();
        std::string list;
        // With current 5 (binary 101), bits becomes [0, 2] and the text ends in ": bits 0, 2 set".
        for (unsigned bit = 0; bit < 32; ++bit)
            if (current & (1u << bit)) {
                bits.push_back(bit);
                list += (list.empty() ? "" : ", ") + std::to_string(bit);
            }
        r.data["bits"] = bits;
        r.text += bits.empty() ? ": no bit set" : (bits.size() == 1 ? ": bit " : ": bits ") + list + " set";
    }
    return r;
}

Check setup_query(CLI::App &command, Context &context) {
    auto &support_name = context.storage<std::string>();
    command
        .add_option("SUPPORT", support_name,
                    "display-mode, gamma, 3d-function, input-source, projector-model or lowdraw")
        ->required();
    return [&context, &support_name] {
        const SupportQuery &q = find_support_query(support_name);
        Target t = context.target.target();
        // The target is copied because it is a local of the check, which has returned by the time
        // the Run executes.
        return Run([&context, &q, t] {
            return for_each_monitor(t, context.json, [&](const Selection &s) {
                context.print(query_support(s, q));
                return 0;
            });
        });
    };
}

}  // namespace vcpctl
