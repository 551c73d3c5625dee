/*
 * Lists the displays with their physical monitors, and for each monitor the -d and -p arguments
 * that select it. list_displays builds the JSON and the text in the same loop, so that both hold
 * the same monitors in the same order. Only the text has names made printable and selectors quoted
 * for a shell.
 */
#include "commands/displays.h"

#include <cctype>
#include <cstring>

#include "commands/command.h"
#include "commands/monitor_reports.h"
#include "commands/selector.h"
#include "commands/setups.h"
#include "host/host.h"
#include "readers/capabilities_parser.h"

namespace vcpctl {

namespace {

// A word as the shell reads it back: quoted when it holds more than
// letters, digits and - _ . : /.
std::string shell_word(const std::string &word) {
    // An empty word is not plain: unquoted, it would vanish from the command line.
    bool plain = !word.empty();
    // strchr also finds the terminating zero of its list, so a zero character is tested apart. The
    // cast keeps isalnum defined for bytes above 127.
    for (char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && (c == 0 || !std::strchr("-_.:/", c))) plain = false;
    if (plain) return word;
#ifdef _WIN32
    return "\"" + word + "\"";
#endif
    // Single quotes cannot be escaped inside single quotes, so each one closes the string, adds \'
    // and opens it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

Report list_displays() {
    Report r;
    r.data["displays"] = Json::array();
    auto displays = host::displays();
    // Built once over the whole list and then asked by position, so index and i below must count
    // over the same unchanged vector.
    SelectorIndex selectors(displays);
    for (std::size_t index = 0; index < displays.size(); ++index) {
        auto &d = displays[index];
        Json entry{{"display", d.device}, {"primary", d.primary}};
        r.text += (r.text.empty() ? "" : "\n") + caps::printable_text(d.device) + (d.primary ? "  (primary)" : "");
        // An empty list and an absent one are told apart: [] means that the platform reported no
        // monitors, null that it gave no answer.
        if (d.physical_monitors) {
            entry["physical_monitors"] = Json::array();
            if (d.physical_monitors->empty()) r.text += "\n  no physical monitors";
            for (std::size_t i = 0; i < d.physical_monitors->size(); ++i) {
                auto &pm = (*d.physical_monitors)[i];
                auto selector = selectors.of(index, i);
                entry["physical_monitors"].push_back(
                    {{"physical", i},
                     {"description", pm.description},
                     {"identity", pm.identity ? identity_json(*pm.identity) : Json(nullptr)},
                     {"selector",
                      {{"display", selector.display},
                       {"physical", selector.physical ? Json(*selector.physical) : Json(nullptr)}}}});
                r.text += "\n  physical " + std::to_string(i) + ": " + caps::printable_text(pm.description);
                if (pm.identity)
                    for (auto &line : identity_lines(*pm.identity)) r.text += "\n    " + line;
                r.text += "\n    select with: -d " + shell_word(selector.display) +
                          (selector.physical ? " -p " + std::to_string(*selector.physical) : "");
            }
        } else {
            entry["physical_monitors"] = nullptr;
            r.text += "\n  physical monitors: unknown (the platform did not say)";
        }
        r.data["displays"].push_back(entry);
    }
    // Each display adds at least its name line, so the text is empty only when there are no
    // displays.
    if (r.text.empty()) r.text = "no display monitors";
    return r;
}

Check setup_displays(CLI::App &, Context &context) { return report_check(context, list_displays); }

}  // namespace vcpctl
