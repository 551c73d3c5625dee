/*
 * Reads the result of ovri_query_projector_model_name as a yes or no, nonzero meaning attached,
 * and reports it as JSON and as a line of text.
 */
#include "commands/maker.h"

#include "commands/command.h"
#include "commands/setups.h"
#include "vcpbridge.h"

namespace vcpctl {

Report maker_display() {
    bool attached = ovri_query_projector_model_name();
    Report r;
    r.data["maker_display_attached"] = attached;
    r.text = std::string("a display of the maker (OVX) is attached: ") + (attached ? "yes" : "no");
    return r;
}

Check setup_maker(CLI::App &, Context &context) { return report_check(context, maker_display); }

}  // namespace vcpctl
