/*
 * Plays a fixed tour on the simulated platform and reports after each step which platform calls it
 * caused. run_demo passes every step to a Tour as a command line to show and a function that does
 * the work; the command line is never parsed. Selections are made and released in steps of their
 * own, so that their calls are shown apart. At the end the host is asked for problems, and these
 * and the unexpected failures set the exit status.
 */
#include "commands/demo.h"

#include <functional>
#include <memory>

#include "commands/displays.h"
#include "commands/get.h"
#include "commands/maker.h"
#include "commands/query.h"
#include "commands/set.h"
#include "commands/topology.h"
#include "commands/vcp.h"
#include "base/failure.h"
#include "commands/monitor_reports.h"
#include "base/output.h"
#include "commands/watch.h"
#include "commands/command.h"
#include "commands/setups.h"

namespace vcpctl {

namespace {

class Tour {
   public:
    explicit Tour(bool json) : json_(json) {}

    // One step: what a person would type, and what the tool does for it.
    // A step that may_fail shows a failure on purpose and does not count as one.
    void step(const std::string &command, const std::function<Report()> &action, bool may_fail = false) {
        // The record and the text are built side by side, and finish prints only one of them.
        Json record{{"command", command}};
        std::string text = "$ " + command + "\n";
        try {
            Report r = action();
            record["result"] = r.data;
            if (!r.text.empty()) text += indent(r.text, "  ") + "\n";
        } catch (const Error &e) {
            // The message is recorded and shown either way; may_fail only keeps the step out of
            // the count behind the exit status. Exceptions other than Error are not caught and end
            // the tour.
            if (!may_fail) ++failures_;
            record["error"] = e.message();
            text += "  failed: " + e.message() + "\n";
        }
        finish(record, text);
    }

    // A step whose reports arrive one by one (watch).
    void streaming_step(const std::string &command, const std::function<void(const std::function<void(const Report &)> &)> &action) {
        Json record{{"command", command}, {"results", Json::array()}};
        std::string text = "$ " + command + "\n";
        try {
            // The traffic is taken at each report, so the calls are listed under the report they
            // led to. What comes after the last report is left for finish, which puts it in the
            // record's own platform_calls.
            action([&](const Report &r) {
                auto traffic = host::take_traffic();
                record["results"].push_back({{"result", r.data}, {"platform_calls", traffic}});
                text += indent(r.text, "  ") + "\n";
                for (auto &line : traffic) text += "    platform: " + line + "\n";
            });
        } catch (const Error &e) {
            ++failures_;
            record["error"] = e.message();
            text += "  failed: " + e.message() + "\n";
        }
        finish(record, text);
    }

    // Silent in JSON mode, where the output is one record a line and a title would break a reader.
    void heading(const std::string &title) {
        if (!json_) write_out("\n== " + title + "\n");
    }

    int failures() const { return failures_; }

   private:
    // Puts the prefix at the start and after each newline: "a\nb" with two spaces gives "  a\n
    // b". Text ending in a newline would leave a bare prefix at the end, which is why reports
    // carry none.
    static std::string indent(const std::string &text, const std::string &prefix) {
        std::string out = prefix;
        for (char c : text) {
            out.push_back(c);
            if (c == '\n') out += prefix;
        }
        return out;
    }

    // Runs after a failure as well, so the calls made up to the failure are shown with it and do
    // not spill into the next step.
    void finish(Json &record, std::string &text) {
        auto traffic = host::take_traffic();
        record["platform_calls"] = traffic;
        for (auto &line : traffic) text += "    platform: " + line + "\n";
        write_out(json_ ? render(record) + "\n" : text);
    }

    bool json_;
    // Counts the steps that failed without may_fail; run_demo turns any count above zero into exit
    // status 1.
    int failures_ = 0;
};

std::string quoted(const std::string &device) { return "'" + device + "'"; }

}  // namespace

int run_demo(bool json) {
    // Checked before anything is selected or written, because the steps below change monitor
    // settings.
    if (!host::simulated()) usage_error("demo runs on the simulated platform of the native build only");
    Tour tour(json);
    // The result is dropped on purpose: calls recorded before the tour would otherwise be listed
    // under its first step.
    host::take_traffic();

    auto displays = host::displays();
    // The front() and back() calls below need at least one display.
    if (displays.empty()) not_found("the world has no display monitors to tour");

    tour.heading("The displays, and the two questions that need no selection");
    tour.step("vcpctl displays", list_displays);
    tour.step("vcpctl maker", maker_display);
    tour.step("vcpctl topology", clone_topology);

    {
        const std::string device = displays.front().device;
        std::string on = " -d " + quoted(device);
        tour.heading("Features of " + device +
                     " (each vcpctl command selects the display and releases it; here one selection serves all)");
        // A pointer, because the selection is made inside one step and destroyed inside another,
        // and a Selection cannot be copied out of the lambda.
        std::unique_ptr<Selection> s;
        tour.step("(select " + device + ")", [&] {
            s = std::make_unique<Selection>(Target{device, std::nullopt});
            Report r;
            r.data = s->where();
            r.text = "selected " + device + ", physical monitor 0";
            return r;
        });
        // When selecting fails, make_unique throws before s is assigned. The failure is already
        // counted, and the steps that need a selection are skipped.
        if (s) {
            // Refers to the object s owns, so it is valid only until the release step resets s.
            auto &sel = *s;
            tour.step("vcpctl get brightness" + on, [&] { return get_feature(sel, find_feature("brightness")); });
            tour.step("vcpctl set brightness 60" + on,
                      [&] { return set_feature(sel, find_feature("brightness"), std::string("60")); });
            tour.step("vcpctl set saturation 70" + on,
                      [&] { return set_feature(sel, find_feature("saturation"), std::string("70")); });
            tour.step("vcpctl get saturation" + on, [&] { return get_feature(sel, find_feature("saturation")); });
            tour.step("vcpctl set display-mode 2" + on,
                      [&] { return set_feature(sel, find_feature("display-mode"), std::string("2")); });
            tour.step("vcpctl get display-mode" + on, [&] { return get_feature(sel, find_feature("display-mode")); });
            // No value is passed, as for any feature that takes none.
            tour.step("vcpctl set 3d-invert" + on,
                      [&] { return set_feature(sel, find_feature("3d-invert"), std::nullopt); });
            tour.step("vcpctl query display-mode" + on,
                      [&] { return query_support(sel, find_support_query("display-mode")); });
            tour.step("vcpctl query projector-model" + on,
                      [&] { return query_support(sel, find_support_query("projector-model")); });
            tour.step("vcpctl vcp set 0xE3 1" + on, [&] { return set_vcp(sel, 0xE3, 1); });
            tour.step("vcpctl vcp get 0xE3" + on, [&] { return get_vcp(sel, 0xE3); });
            tour.step("vcpctl caps" + on, [&] { return describe_capabilities(sel); });
            tour.step("(release " + device + ")", [&] {
                // The reset has to happen inside the step: the destructor's calls are then made
                // before finish takes the traffic and appear under this command.
                s.reset();
                Report r;
                r.data = Json{{"released", device}};
                r.text = "released " + device;
                return r;
            });
        }
    }

    {
        const std::string device = displays.front().device;
        tour.heading("Automatic display-mode switching on " + device + " as applications come to the front");
        ProfileFile profiles;
        profiles.default_mode = 1;
        // The script below shows Racer.EXE in another case than its profile, player.exe through an
        // event of its own and editor.exe without a profile. It never brings notes.exe to the
        // front.
        profiles.profiles = {{"racer.exe", 3}, {"player.exe", 2}, {"notes.exe", 99}};
        // Applications are named by image path, so the script plays on any world.
        nlohmann::json script = nlohmann::json::parse(R"({
            "applications": [{"image_path": "C:\\Windows\\System32\\Taskmgr.exe", "openable": false}],
            "script": [
                "C:\\Games\\Racer\\Racer.EXE",
                "C:\\Tools\\editor.exe",
                {"application": "C:\\Program Files\\Cinema\\player.exe", "event": "minimize-end"},
                "C:\\Windows\\System32\\Taskmgr.exe",
                {"host": true}
            ]})");
        tour.streaming_step("vcpctl watch --profiles tools/vcpctl/examples/profiles.json -d " + quoted(device),
                            [&](const std::function<void(const Report &)> &emit) {
                                // The script is put in place before watch starts. The selection is
                                // local to this function, so it is released before finish takes
                                // the traffic, and its release is listed with this step.
                                host::choose_script(script, "the demo's script");
                                Selection selection(Target{device, std::nullopt});
                                watch(selection, profiles, std::nullopt, false, emit);
                            });
    }

    // The last physical monitor of the last display: with the built-in
    // world, the second of two behind one display.
    const auto &last = displays.back();
    // The list may be absent when the platform gave none, so that is tested before its size. A
    // single monitor needs no -p and would add nothing to the tour above.
    if (last.physical_monitors && last.physical_monitors->size() > 1) {
        // Physical monitors count from 0, so with two of them this is 1.
        int physical = static_cast<int>(last.physical_monitors->size() - 1);
        std::string on = " -d " + quoted(last.device) + " -p " + std::to_string(physical);
        tour.heading("One of several physical monitors behind " + last.device);
        std::unique_ptr<Selection> s;
        tour.step("(select " + last.device + ", physical monitor " + std::to_string(physical) + ")", [&] {
            s = std::make_unique<Selection>(Target{last.device, physical});
            Report r;
            r.data = s->where();
            r.text = "selected " + last.device + ", physical monitor " + std::to_string(physical);
            return r;
        });
        if (s) {
            auto &sel = *s;
            tour.step("vcpctl get brightness" + on, [&] { return get_feature(sel, find_feature("brightness")); });
            tour.step("vcpctl caps" + on, [&] { return describe_capabilities(sel); });
            // The true after the action marks the failure as expected, so it is shown but leaves
            // the exit status alone.
            tour.step("vcpctl get display-mode" + on + "   # this monitor has no display mode",
                      [&] { return get_feature(sel, find_feature("display-mode")); }, true);
            tour.step("(release " + last.device + ")", [&] {
                s.reset();
                Report r;
                r.data = Json{{"released", last.device}};
                r.text = "released " + last.device + " (every physical monitor handle destroyed)";
                return r;
            });
        }
    }

    // Asked after the blocks above have ended and taken every Selection with them; a handle still
    // held by the tour itself could otherwise count as a problem.
    auto problems = host::problems();
    if (!json) {
        std::string text = "\n== Hygiene\n";
        for (auto &p : problems) text += "  problem: " + p + "\n";
        text += problems.empty() ? "  every handle destroyed or closed, every hook removed, every block released\n"
                                 : "  problems found\n";
        text +=
            "\n== On your own\n"
            "  Every command above runs on this simulated world with VCPB_PLATFORM=simulated in the\n"
            "  environment (VCPB_PLATFORM=simulated vcpctl get brightness), or on a world of your own with\n"
            "  --world FILE ('vcpctl world' prints this one, to start from). Without either, vcpctl drives\n"
            "  this PC's monitors.\n";
        write_out(text);
    } else {
        // In JSON mode the problems form the last line, an empty array when there are none.
        write_out(render(Json{{"problems", problems}}) + "\n");
    }
    // Problems fail the demo even when every step worked.
    return (tour.failures() > 0 || !problems.empty()) ? 1 : 0;
}

// Nothing runs here: the outer function is the check, the inner one the run. context is held by
// reference and its json is read only at the run, so it must outlive both.
Check setup_demo(CLI::App &, Context &context) {
    return [&context] { return Run([&context] { return run_demo(context.json); }); };
}

}  // namespace vcpctl
