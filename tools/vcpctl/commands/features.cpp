/*
 * Lists the named features and support queries from the two tables that features() and
 * support_queries() return. list_features goes once over each table and fills both halves of the
 * Report as it goes, a JSON entry and one aligned text line per row. setup_features wraps this in
 * two stages: the Check returns a Run, and the Run builds the list and prints it.
 */
#include "commands/features.h"

#include <cstdio>

#include "base/text.h"
#include "commands/command.h"
#include "commands/feature_table.h"
#include "commands/setups.h"

namespace vcpctl {

Report list_features() {
    Report r;
    r.data["features"] = Json::array();
    r.text = "features (get FEATURE, set FEATURE VALUE):";
    for (auto &f : features()) {
        Json aliases = Json::array();
        for (auto *a : f.aliases) aliases.push_back(a);
        Json entry{{"feature", f.name}, {"description", describe(f)}};
        // A feature with code -1 gets no vcp_code key at all, rather than a null.
        if (f.vcp_code >= 0) entry["vcp_code"] = hex_code(static_cast<unsigned>(f.vcp_code));
        entry["reports_minimum"] = f.get_range != nullptr;
        entry["takes_value"] = f.set != nullptr;
        entry["aliases"] = aliases;
        r.data["features"].push_back(entry);
        // The other names too, as the docs use them.
        std::string also;
        // Aliases a and b give "; also a, b"; a feature without aliases adds nothing to its line.
        for (auto *a : f.aliases) also += (also.empty() ? "; also " : ", ") + std::string(a);
        char line[200];
        // A line of more than 199 characters is cut here; the JSON entry keeps the full texts.
        std::snprintf(line, sizeof line, "\n  %-19s %-12s %s%s", f.name, code_text(f.vcp_code).c_str(),
                      describe(f).c_str(), also.c_str());
        r.text += line;
    }
    r.data["support_queries"] = Json::array();
    r.text += "\nsupport queries (query SUPPORT):";
    for (auto &q : support_queries()) {
        r.data["support_queries"].push_back({{"support", q.name},
                                             {"description", describe(q)},
                                             {"vcp_code", hex_code(static_cast<unsigned>(q.vcp_code))}});
        char line[160];
        std::snprintf(line, sizeof line, "\n  %-19s %-12s %s", q.name, code_text(q.vcp_code).c_str(),
                      describe(q).c_str());
        r.text += line;
    }
    return r;
}

Check setup_features(CLI::App &, Context &context) {
    return [&context] {
        return Run([&context] {
            context.print_wrapped(list_features());
            return 0;
        });
    };
}

}  // namespace vcpctl
