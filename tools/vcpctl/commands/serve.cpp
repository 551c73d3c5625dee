// vcpctl serve: the session service (service/serve.h), set up as a command.
#include <filesystem>

#include "base/failure.h"
#include "commands/command.h"
#include "commands/setups.h"
#include "files/profile_file.h"
#include "host/host.h"
#include "rules/command.h"
#include "rules/rule_file.h"
#include "service/kept_values.h"
#include "service/serve.h"
#include "base/text.h"

namespace vcpctl {

namespace {

struct ServeCommandOptions {
    std::optional<std::string> profiles_file, rules_file;
    std::optional<std::string> default_mode_text;
    bool compatible = false;
};

}  // namespace

Check setup_serve(CLI::App &command, Context &context) {
    auto &o = context.storage<ServeCommandOptions>();
    command.add_option("--profiles", o.profiles_file,
                       "JSON profile table: executables and modes (default: $XDG_CONFIG_HOME/vcpbridge/profiles.json "
                       "when it is there, as the systemd unit of watch passes it)")
        ->type_name("FILE");
    command.add_option("--rules", o.rules_file,
                       "a rule file to run (docs/rules.md; default: the user's own vcpbridge/rules.toml when it is "
                       "there)")
        ->type_name("FILE");
    command.add_option("--default-mode", o.default_mode_text,
                       "display mode for applications without a profile (default: the file's, else 0)")
        ->type_name("MODE");
    command.add_flag("--ddcutil-compatible", o.compatible,
                     "also own com.ddcutil.DdcutilService and speak its interface, for the clients of that service; "
                     "refused while another process owns the name");
    command.footer("The service serves every monitor; -d names the one the profile table switches, as for watch "
                   "(default: the first display). Values set through the service are kept in "
                   "$XDG_STATE_HOME/vcpbridge/values.json and written back after a wake or a replug. "
                   "docs/service.md tells the D-Bus interface, org.vcpbridge.Displays1.");
    context.files.push_back(&o.profiles_file);
    context.files.push_back(&o.rules_file);
    return [&context, &o] {
        // Its engines open this PC's buses: a simulated world has none.
        if (host::simulated()) usage_error("serve drives this PC's monitors; it has no simulated form");
        check_file_name(o.profiles_file, "--profiles");
        ServeOptions options;
        if (o.default_mode_text) options.default_mode = parse_u32(*o.default_mode_text, "--default-mode");
        options.selector = context.target.target().display;
        options.compatible = o.compatible;
        options.values_file = service::default_values_file();
        // The file watch's unit names, when it is there; a missing default
        // is a service without profile rules, not an error.
        std::string file = o.profiles_file.value_or(default_profiles_file());
        std::error_code e;
        if (o.profiles_file || (!file.empty() && std::filesystem::exists(file, e)))
            options.profiles = load_profiles(file);
        // A rule file named here must be good; the default one, when it is
        // there, is read by the service, which says why when it cannot use it.
        check_file_name(o.rules_file, "--rules");
        if (o.rules_file) {
            auto reading = rules::read_rules(*o.rules_file);
            if (!reading.rules) usage_error(rules::describe(reading, *o.rules_file));
            options.rules_file = o.rules_file;
        } else if (std::string rule_file = rules::default_rule_file();
                   !rule_file.empty() && std::filesystem::exists(rule_file, e)) {
            options.rules_file = rule_file;
        }
        return Run([&context, options] { return serve(options, [&](const Report &r) { context.print(r); }); });
    };
}

}  // namespace vcpctl
