/*
 * Saves a monitor's picture settings as JSON and writes such a file back. Both directions start
 * from the capabilities string, which decides the codes that count. Saving reads the listed
 * picture codes and records those that gave no answer. Loading runs in phases whose order matters:
 * the file's identity is compared with the monitor, the values are checked first without and then
 * with the monitor's maximum, and the writes come last, mode and preset ahead of the values they
 * change. The reads and writes name no monitor, so they need the caller's Selection in force.
 */
#include "commands/settings.h"

#include <algorithm>

#include "base/failure.h"
#include "base/output.h"
#include "base/text.h"
#include "commands/command.h"
#include "commands/each_monitor.h"
#include "commands/setups.h"
#include "commands/write_check.h"
#include "files/atomic_file.h"
#include "files/json_reader.h"
#include "readers/capabilities_parser.h"
#include "readers/mccs_table.h"

namespace vcpctl {

namespace {

// The caller's why ends the error message, telling the user what the string was needed for.
caps::Capabilities read_capabilities(const Selection &s, const char *why) {
    auto raw = host::capabilities_string(s.device(), s.physical());
    if (!raw)
        failed("reading the capabilities string of " + s.device() + " failed " +
               failure_reason("the monitor did not answer") + ": " + why);
    return caps::parse(*raw);
}

// The call has no monitor argument: it reaches the one selected at that moment. The results count
// only when this returns true.
bool read_vcp(uint8_t code, vcpb_dword *current, vcpb_dword *maximum) {
    return Projector_Get_VCP_code(code, current, maximum) == 1;
}

// A display mode or colour preset sets many of the other values at once, so
// it goes first and the rest are compared with what it left.
int write_rank(uint8_t code) { return code == 0xE0 ? 0 : code == 0x14 ? 1 : 2; }

// Why the file is not of the selected monitor, or nothing when it is. The
// same EDID settles it; else every part both sides know must agree (an
// EDID can differ between a monitor's inputs, its maker, model and serial
// do not).
std::optional<std::string> other_monitor(const Selection &s, const SavedIdentity &f, const std::string &label) {
    const auto *pm = s.monitor();
    // Equal hashes settle it at once. Unequal ones refuse nothing by themselves; the parts below
    // then decide.
    if (f.edid_hash && pm && !pm->edid.empty() && *f.edid_hash == edid_hash(pm->edid)) return std::nullopt;
    // With no identity to compare, the file is refused rather than assumed to fit; --force is the
    // way past.
    if (!pm || !pm->identity)
        return "cannot tell whether " + label + " is of the monitor on " + s.device() +
               ": the platform does not know who that monitor is";
    const MonitorIdentity &id = *pm->identity;
    std::string differ;
    int compared = 0;
    // A part that either side lacks is skipped and not counted. Differences are gathered rather
    // than returned at the first, so the message names them together: a saved model of A1 against
    // B2 adds "model 'A1', not 'B2'".
    auto compare = [&](const char *what, const std::optional<std::string> &saved, const std::string &own, bool same) {
        if (!saved || own.empty()) return;
        ++compared;
        if (!same) differ += std::string(differ.empty() ? "" : ", ") + what + " '" + *saved + "', not '" + own + "'";
    };
    // The f.maker test guards the dereference: arguments are evaluated before compare can see that
    // the part is absent. Only the maker is compared without regard to letter case.
    compare("maker", f.maker, id.pnp_id, f.maker && equal_ignoring_ascii_case(*f.maker, id.pnp_id));
    compare("model", f.model, id.product_name, f.model && *f.model == id.product_name);
    if (f.product_code)
        compare("product code", std::to_string(*f.product_code), std::to_string(id.product_code),
                *f.product_code == id.product_code);
    // A serial is the EDID's text or, where it has none, its number.
    std::string own_serial = !id.serial.empty()          ? id.serial
                             : id.serial_number          ? std::to_string(*id.serial_number)
                                                         : std::string();
    // own_serial may be the number as text, so a saved serial "12345" matches a monitor that has
    // no serial text but the serial number 12345.
    compare("serial", f.serial, own_serial, f.serial && *f.serial == own_serial);
    if (f.serial_number && id.serial_number)
        compare("serial number", std::to_string(*f.serial_number), std::to_string(*id.serial_number),
                *f.serial_number == *id.serial_number);
    if (!differ.empty()) return label + " is of another monitor than the one on " + s.device() + ": " + differ;
    // Without the count, a file that shares no part with the monitor would show no difference and
    // pass as a match. A file holding just an EDID hash that did not match ends here.
    if (compared == 0) return label + " does not say which monitor it is of";
    return std::nullopt;
}

}  // namespace

Json dump_settings(const Selection &s) {
    auto caps = read_capabilities(s, "dump saves the codes that it lists");
    Json d;
    d["vcpctl_dump"] = 1;
    d["display"] = s.device();
    Json monitor = Json::object();
    // Unknown parts are left out rather than saved empty, so that a later load skips them in its
    // comparison.
    if (const auto *pm = s.monitor(); pm && pm->identity) {
        const auto &id = *pm->identity;
        monitor["maker"] = id.pnp_id;
        if (!id.product_name.empty()) monitor["model"] = id.product_name;
        monitor["product_code"] = id.product_code;
        if (!id.serial.empty()) monitor["serial"] = id.serial;
        if (id.serial_number) monitor["serial_number"] = *id.serial_number;
    }
    if (const auto *pm = s.monitor(); pm && !pm->edid.empty()) monitor["edid_hash"] = edid_hash(pm->edid);
    d["monitor"] = monitor;
    d["features"] = Json::array();
    Json not_read = Json::array();
    for (uint8_t code : picture_codes()) {
        // Codes the monitor does not list are passed over silently; not_read is for codes that it
        // lists but did not answer.
        if (!caps.feature(code)) continue;
        vcpb_dword current = 0, maximum = 0;
        // Monitors list codes they do not answer; the rest are still worth
        // saving, and the dump says which were left out.
        if (!read_vcp(code, &current, &maximum)) {
            not_read.push_back(hex_code(code));
            continue;
        }
        d["features"].push_back(
            {{"code", hex_code(code)}, {"name", mccs::describe(code)}, {"value", current}, {"maximum", maximum}});
    }
    // A monitor that answers none of them is not answering at all (its
    // capabilities may come from the cache): no dump beats an empty one
    // that would replace a good file.
    if (d["features"].empty() && !not_read.empty())
        failed("reading " + s.device() + "'s colour and picture settings failed " +
               failure_reason("the monitor answered none of the " + std::to_string(not_read.size()) +
                              " that its capabilities string lists"));
    // Present only when something was left out; setup_dump tests for the key. A monitor that lists
    // none of the picture codes also gets here, with features empty and no not_read.
    if (!not_read.empty()) d["not_read"] = not_read;
    return d;
}

void write_dump_file(const std::string &file, const Json &dump) {
    std::string why;
    // On failure replace_file gives its reason in why, which becomes the whole message.
    if (!replace_file(file, dump.dump(2) + "\n", &why)) failed(why);
}

Report load_settings(const Selection &s, const SettingsFile &file, const std::string &label, bool force) {
    if (!force)
        if (auto why = other_monitor(s, file.identity, label)) usage_error(*why + " (--force loads it anyway)");

    // Everything is checked before the first write: a file that is wrong
    // anywhere changes nothing.
    auto caps = read_capabilities(s, "load checks every code against it first");
    // saved points into file.values, so the file must outlive the steps. current is refreshed
    // during the writes when a mode change has made it stale.
    struct Step {
        const SavedValue *saved;
        vcpb_dword current, maximum;
    };
    std::vector<Step> steps;
    // Callers count on usage_error not returning: its throw is what keeps the writes below from
    // starting.
    auto refuse = [&](const SavedValue &v, const std::string &what) {
        usage_error(label + ": " + v.place + ": " + vcp_label(v.code) + " " + what + "; nothing was written");
    };
    // The values as set and vcp set check them (write_check.h): listed
    // values first, which need no read.
    auto check = [&](const SavedValue &v, std::optional<uint32_t> maximum) {
        if (auto refused = write_check::check(v.code, v.value, &caps, maximum))
            refuse(v, "= " + std::to_string(v.value) + ": " + s.device() + " " + refused->text);
    };
    // The whole file passes this loop before the first read, so an unlisted code is refused
    // without waiting for the monitor.
    for (auto &v : file.values) {
        if (!caps.feature(v.code)) refuse(v, "is not listed by the capabilities string of " + s.device());
        check(v, std::nullopt);
    }
    // Reads every code before any write: one that does not answer stops the load while the monitor
    // is still unchanged.
    for (auto &v : file.values) {
        Step step{&v, 0, 0};
        if (!read_vcp(v.code, &step.current, &step.maximum))
            failed("reading " + vcp_label(v.code) + " from " + s.device() + " failed " +
                   failure_reason("the monitor did not answer") + "; nothing was written");
        check(v, step.maximum);
        steps.push_back(step);
    }

    // Stable, so values of equal rank keep the file's order: 0x10, 0x14, 0xE0, 0x12 become 0xE0,
    // 0x14, 0x10, 0x12.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step &a, const Step &b) { return write_rank(a.saved->code) < write_rank(b.saved->code); });
    Report r;
    r.data = s.where();
    r.data["file"] = label;
    r.data["format"] = file.format;
    r.data["written"] = Json::array();
    std::string lines;
    std::size_t unchanged = 0;
    bool mode_written = false;
    for (auto &step : steps) {
        const SavedValue &v = *step.saved;
        // The earlier reading is stale once a mode or preset was written. If brightness read 50,
        // the file says 50 and the new mode made it 80, the old reading would count it as
        // unchanged and leave 80 standing.
        if (mode_written && write_rank(v.code) == 2) {
            vcpb_dword maximum = 0;
            if (!read_vcp(v.code, &step.current, &maximum))
                failed("reading " + vcp_label(v.code) + " from " + s.device() + " after its mode was set failed " +
                       failure_reason("the monitor did not answer") + "; written so far: " +
                       std::to_string(r.data["written"].size()));
        }
        if (step.current == v.value) {
            ++unchanged;
            continue;
        }
        // Values written before a failure stay written; nothing is rolled back, so the message
        // counts them.
        if (Projector_SET_VCP_code(v.code, v.value) != 1)
            failed("writing " + vcp_label(v.code) + " = " + std::to_string(v.value) + " to " + s.device() +
                   " failed " + failure_reason("the monitor did not accept it") + "; written before it: " +
                   std::to_string(r.data["written"].size()));
        // Set only after a real write. A mode that already matched changed nothing, and the rest
        // need no second read.
        if (write_rank(v.code) < 2) mode_written = true;
        // "from" is the value just before this write, so after a mode change it can differ from
        // what the monitor held when the load began.
        r.data["written"].push_back(
            {{"vcp_code", hex_code(v.code)}, {"name", mccs::describe(v.code)}, {"from", step.current}, {"to", v.value}});
        lines += "\n  " + vcp_label(v.code) + ": " + std::to_string(step.current) + " -> " + std::to_string(v.value);
    }
    r.data["unchanged"] = unchanged;
    std::size_t written = r.data["written"].size();
    r.text = written == 0 ? "nothing to write: " + s.device() + " already has the " + std::to_string(unchanged) +
                                " value(s) of " + label
                          : "loaded " + label + " into " + s.device() + ": " + std::to_string(written) +
                                " value(s) written, " + std::to_string(unchanged) + " already so" + lines;
    return r;
}

// ---- The commands ------------------------------------------------------------

namespace {

struct DumpOptions {
    std::optional<std::string> file;
};

}  // namespace

Check setup_dump(CLI::App &command, Context &context) {
    auto &o = context.storage<DumpOptions>();
    command.add_option("FILE", o.file, "where to write it, replaced whole (default: standard output)");
    command.footer("The dump is a JSON object: vcpctl_dump (1), display, monitor (maker, model, product_code, serial, "
                   "serial_number, edid_hash: those the EDID gives) and features, one {code, name, value, maximum} "
                   "for each of the codes 0x10, 0x12, 0x13, 0x14, 0x16, 0x18, 0x1A, 0x6B-0x71, 0x87, 0x8A, 0x9B-0xA0 "
                   "and 0xE0 that the monitor's capabilities string lists, and not_read: those of them it did not "
                   "answer.");
    return [&context, &o] {
        check_file_name(o.file, "FILE");
        Target t = context.target.target();
        // "-" means standard output, the same as giving no FILE.
        bool to_file = o.file && *o.file != "-";
        // Each monitor's dump replaces the file whole, so with several only the last would remain.
        if (to_file && selects_all(t))
            usage_error("dump -d all writes to standard output: one FILE cannot hold several monitors");
        return Run([&context, &o, t, to_file] {
            return for_each_monitor(t, context.json, [&](const Selection &s) {
                Json d = dump_settings(s);
                if (!to_file) {
                    // The dump itself is the output here; no report is printed, which would mix
                    // with the JSON.
                    write_out((context.json ? render(d) : d.dump(2)) + "\n");
                    return 0;
                }
                write_dump_file(*o.file, d);
                Report r;
                r.data = s.where();
                r.data["file"] = *o.file;
                r.data["features"] = d["features"].size();
                r.text = "saved " + std::to_string(d["features"].size()) + " value(s) of " + s.device() + " to " +
                         *o.file;
                if (d.contains("not_read")) {
                    r.data["not_read"] = d["not_read"];
                    std::string codes;
                    for (auto &code : d["not_read"]) codes += (codes.empty() ? "" : ", ") + code.get<std::string>();
                    r.text += "; not read (the monitor did not answer): " + codes;
                }
                context.print(r);
                return 0;
            });
        });
    };
}

namespace {

struct LoadOptions {
    std::optional<std::string> file;
    bool force = false;
};

}  // namespace

Check setup_load(CLI::App &command, Context &context) {
    auto &o = context.storage<LoadOptions>();
    command.add_option("FILE", o.file, "a file of vcpctl dump or ddcutil dumpvcp; - for standard input")->required();
    command.add_flag("--force", o.force, "load a file of another monitor (its maker, model or serial differ)");
    command.footer("The whole file is checked before the first write: each code must be a colour or picture setting "
                   "(see dump) that the monitor's capabilities string lists, given once, with a value within the "
                   "maximum the monitor reports or among the values it lists; otherwise nothing is written (exit 2, "
                   "naming the line or JSON path). The file holds at most " + std::to_string(kLargestFileMiB) +
                   " MiB; a dump is JSON nested at most " + std::to_string(kDeepestNesting) +
                   " levels with no key twice, a .vcp line at most " + std::to_string(kLongestLine) +
                   " bytes. The display mode (0xE0) and colour preset (0x14) are written first, since they change "
                   "the other values, and the rest compared again with what they left. With -d all, only the "
                   "monitors the file is of take it (unless --force).");
    context.files.push_back(&o.file);
    return [&context, &o] {
        // required() asks that FILE be given, but an empty string still counts as given.
        if (!o.file || o.file->empty()) usage_error("load needs a FILE");
        // Read once, before Run, and shared by every monitor: standard input could not be read
        // again for a second one. The shared_ptr keeps the parsed values alive after this check
        // returns.
        auto file = std::make_shared<SettingsFile>(load_settings_file(*o.file));
        Target t = context.target.target();
        return Run([&context, &o, file, t] {
            return for_each_monitor(t, context.json, [&](const Selection &s) {
                context.print(load_settings(s, *file, JsonNode::label(*o.file), o.force));
                return 0;
            });
        });
    };
}

}  // namespace vcpctl
