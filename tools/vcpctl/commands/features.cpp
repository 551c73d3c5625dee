#include "commands/features.h"

#include <cstdio>

#include "commands/command.h"
#include "commands/feature_table.h"

namespace vcpctl {

Report list_features() {
    Report r;
    r.data["features"] = Json::array();
    r.text = "features (get FEATURE, set FEATURE VALUE):";
    for (auto &f : features()) {
        Json aliases = Json::array();
        for (auto *a : f.aliases) aliases.push_back(a);
        r.data["features"].push_back({{"feature", f.name},
                                      {"description", describe(f)},
                                      {"vcp_code", code_json(f.vcp_code)},
                                      {"reports_minimum", f.get_range != nullptr},
                                      {"takes_value", f.set != nullptr},
                                      {"aliases", aliases}});
        char line[160];
        std::snprintf(line, sizeof line, "\n  %-19s %-12s %s", f.name, code_text(f.vcp_code).c_str(), describe(f).c_str());
        r.text += line;
    }
    r.data["support_queries"] = Json::array();
    r.text += "\nsupport queries (query SUPPORT):";
    for (auto &q : support_queries()) {
        r.data["support_queries"].push_back(
            {{"support", q.name}, {"description", describe(q)}, {"vcp_code", code_json(q.vcp_code)}});
        char line[160];
        std::snprintf(line, sizeof line, "\n  %-19s %-12s %s", q.name, code_text(q.vcp_code).c_str(), describe(q).c_str());
        r.text += line;
    }
    return r;
}

Check setup_features(CLI::App &, Context &context) { return report_check(context, list_features); }

}  // namespace vcpctl
