#include "commands/watch.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "base/failure.h"
#include "base/output.h"
#include "base/text.h"
#include "commands/command.h"
#include "commands/setups.h"
#include "commands/write_check.h"
#include "readers/capabilities_parser.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "rules/command.h"
#include "rules/rule_file.h"
#include "rules/watch_rules.h"
#endif

namespace vcpctl {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Names the callback received during one foreground change.
std::vector<std::string> g_matched;

int32_t VCPB_STDCALL on_matched_application(const vcpb_wchar_t *name) {
    g_matched.push_back(name ? to_utf8(name) : std::string());
    return 0;
}

// Who a monitor is, as far as the platform tells: a different EDID gives a
// different key.
std::string who(const host::PhysicalMonitorInfo &pm) {
    std::string key = pm.description;
    if (auto &id = pm.identity)
        key += "\n" + id->pnp_id + "\n" + std::to_string(id->product_code) + "\n" +
               std::to_string(id->serial_number.value_or(0)) + "\n" + id->serial + "\n" + id->product_name;
    return key;
}

// The selected monitor through replugs and wakes: releases it when it
// goes, selects it again when a monitor comes back on its connector, and
// brings the display mode that the application in front wants to it,
// trying again while it does not take.
class Keeper {
   public:
    // switching: whether the monitor is to be sent display modes; one that
    // is not has been let go of already, and is asked again when it comes
    // back.
    Keeper(const Selection &s, const ProfileFile &profiles, uint32_t default_mode, bool switching)
        : device_(s.device()),
          physical_(s.physical()),
          profiles_(profiles),
          default_mode_(default_mode),
          selected_(switching),
          switching_(switching),
          original_switches_(switching) {
        if (auto pm = find_monitor()) original_ = last_seen_ = who(*pm);
    }

    uint32_t mode_for(const std::string &application) const {
        return profile_mode(profiles_, default_mode_, application);
    }

    bool switching() const { return selected_ && switching_; }

    // The display modes the monitor's capabilities list for VCP 0xE0, when
    // they list some: a mode outside them is one the monitor does not take
    // (it keeps its own), so it is sent only by the library's switch and
    // never tried again. Told for each profile that names such a mode, or
    // one the library never sends (above 16 bits), when the monitor is
    // known: at the start, and when another monitor's capabilities are read.
    void learn_modes(const std::optional<std::string> &capabilities, Report &r) {
        listed_modes_.reset();
        if (!capabilities) return;
        auto caps = caps::parse(*capabilities);
        const caps::Feature *modes = caps.feature(0xE0);
        if (!modes || !modes->values || modes->values->empty()) return;
        listed_modes_.emplace();
        for (auto &v : *modes->values) listed_modes_->insert(v.value);
        Json unlisted = Json::array();
        auto check = [&](const std::string &who, const Json &executable, uint32_t mode) {
            std::string why = unsendable(mode);
            if (why.empty()) return;
            unlisted.push_back({{"executable", executable}, {"mode", mode}, {"why", why}});
            add_line(r, who + ": " + why);
        };
        check("the default display mode", nullptr, default_mode_);
        for (auto &p : profiles_.profiles)
            if (p.mode != kDefaultModeMarker) check("profile " + caps::printable_text(p.executable), p.executable, p.mode);
        if (!unlisted.empty()) r.data["unlisted_modes"] = unlisted;
    }

    // Why a mode is not worth a try of the watch's own, or empty.
    std::string unsendable(uint32_t mode) const {
        if (mode > 0xFFFF)
            return "display mode " + std::to_string(mode) + " does not fit in the 16 bits of a VCP value: it is never sent";
        if (listed_modes_ && !listed_modes_->count(mode)) {
            std::string list;
            for (uint32_t m : *listed_modes_) list += (list.empty() ? "" : ", ") + std::to_string(m);
            return "display mode " + std::to_string(mode) + " is not among those " + device_ + " lists (" + list +
                   "): it is not tried again";
        }
        return {};
    }
    // An empty table switches nothing in the library, so nothing here either.
    bool brings_modes() const { return !profiles_.profiles.empty(); }
    const std::string &device() const { return device_; }

    // After the library has handled a foreground change: its mode is the
    // one wanted from now on; when the read-back shows it did not take,
    // it is tried again.
    void foreground(const std::string &application, bool taken, Report &r) {
        if (application.empty() || !brings_modes()) return;
        wanted_ = mode_for(application);
        if (check_capabilities_ && retrying_) return;  // its end brings the mode, if any
        if (!switching() || taken) {
            retrying_ = false;
            return;
        }
        if (std::string why = unsendable(*wanted_); !why.empty()) {
            retrying_ = false;
            r.text += "\n  " + why;
            r.data["retrying"] = false;
            return;
        }
        start_retries(false, false);
        // The switch and its read-back were a try: the bus gets its pause.
        next_try_ = Clock::now() + pause();
        r.text += "\n  trying again for up to " + std::to_string(kRetryWindow.count()) + " s";
        r.data["retrying"] = true;
    }

    // The monitors changed: the selected one may have gone, come back, or
    // been replaced by another.
    void displays_changed(const std::string &application, Report &r) {
        std::vector<host::DisplayInfo> displays;
        try {
            displays = host::displays();
        } catch (const Error &) {
            // No monitor at all (no DRM device left): as if it went.
        }
        int index = -1;
        const host::PhysicalMonitorInfo *pm = nullptr;
        for (std::size_t i = 0; i < displays.size(); ++i) {
            auto &d = displays[i];
            if (d.device != device_) continue;
            index = static_cast<int>(i);
            if (d.physical_monitors && static_cast<std::size_t>(physical_) < d.physical_monitors->size())
                pm = &(*d.physical_monitors)[static_cast<std::size_t>(physical_)];
        }
        if (index < 0) {
            if (!present_) return;
            // Its bus may be going: let go of it now, whatever comes next.
            FreePhysicalMonitor();
            present_ = selected_ = retrying_ = false;
            r.text = "monitor gone: " + device_ + "; its bus is released";
            r.data["status"] = "gone";
            return;
        }
        std::string now = pm ? who(*pm) : std::string();
        bool same_as_before = present_ && now == last_seen_;
        if (same_as_before && !switching_) return;  // still the monitor that is not switched
        bool came_back = !present_;
        // By connector, on whatever bus it has now.
        select(index);
        if (!selected_) {
            // Not taken as seen: the next change looks at it afresh, its
            // capabilities included, instead of as the monitor before.
            r.text = device_ + " is there, but could not be selected";
            r.data["status"] = "unselected";
            return;
        }
        present_ = true;
        last_seen_ = now;
        if (same_as_before) {
            r.text = "displays changed: " + device_ + " selected again";
        } else {
            std::string description = pm ? pm->description : std::string("a monitor");
            if (now == original_) {
                r.text = (came_back ? "monitor back: " : "the first monitor again: ") + device_ + " (" +
                         caps::printable_text(description) + ")";
                r.data["status"] = "back";
                // One that did not list 0xE0 is asked again.
                switching_ = original_switches_;
            } else {
                r.text = "another monitor on " + device_ + ": " + caps::printable_text(description) +
                         "; its capabilities decide";
                r.data["status"] = "another";
                switching_ = false;
            }
        }
        if (!brings_modes()) return;
        wanted_ = wanted_for(application);
        if (!start_retries_unless_unsendable(true, !switching_, r)) return;
        try_now(r);
    }

    // The system woke: the monitor may be in its power-on mode.
    void resumed(const std::string &application, Report &r) {
        r.text = "woke";
        if (!switching() || !brings_modes()) return;
        r.text += ": bringing " + device_ + " its display mode";
        wanted_ = wanted_for(application);
        if (!start_retries_unless_unsendable(true, false, r)) return;
        try_now(r);
    }

    // The pause before the next try, while one is due.
    std::optional<uint32_t> next_wake() const {
        if (!retrying_) return std::nullopt;
        // Rounded up: a loop woken a little early would only ask again.
        auto left = std::chrono::ceil<milliseconds>(next_try_ - Clock::now()).count();
        return static_cast<uint32_t>(std::max<long long>(left, 0));
    }

    // A try when one is due; the report says something only when the try
    // ends the retries.
    void timer(Report &r) {
        if (retrying_ && Clock::now() >= next_try_) try_now(r);
    }

   private:
    std::optional<host::PhysicalMonitorInfo> find_monitor() const {
        for (auto &d : host::displays())
            if (d.device == device_ && d.physical_monitors && static_cast<std::size_t>(physical_) < d.physical_monitors->size())
                return (*d.physical_monitors)[static_cast<std::size_t>(physical_)];
        return std::nullopt;
    }

    // Selects the connector's monitor again: the display at index in the
    // list, or (-1) wherever the list has it now.
    void select(int index) {
        FreePhysicalMonitor();
        selected_ = false;
        if (index < 0) {
            std::vector<host::DisplayInfo> displays;
            try {
                displays = host::displays();
            } catch (const Error &) {
                return;
            }
            for (std::size_t i = 0; i < displays.size(); ++i)
                if (displays[i].device == device_) index = static_cast<int>(i);
            if (index < 0) return;
        }
        WideString name = to_wide(device_);
        selected_ = init_MCCS(index, name.c_str(), physical_ ? 1 : 0, physical_);
    }

    uint32_t wanted_for(const std::string &application) const {
        if (!application.empty()) return mode_for(application);
        return wanted_.value_or(default_mode_);
    }

    // The same, unless the mode is one the watch never sends (said in the
    // report); a capabilities check still to come decides that later.
    bool start_retries_unless_unsendable(bool fresh, bool check_capabilities, Report &r) {
        if (!check_capabilities) {
            if (std::string why = unsendable(*wanted_); !why.empty()) {
                retrying_ = false;
                add_line(r, why);
                return false;
            }
        }
        start_retries(fresh, check_capabilities);
        return true;
    }

    // A wake or a replug starts the tries afresh; a switch that did not
    // take while they run only changes the mode they bring.
    void start_retries(bool fresh, bool check_capabilities) {
        if (retrying_ && !fresh) return;
        retrying_ = true;
        check_capabilities_ = check_capabilities;
        tries_ = 0;
        deadline_ = Clock::now() + kRetryWindow;
        next_try_ = Clock::now() + kRetryPauses[0];
    }

    // One try: the capabilities of a monitor not seen before, then the mode
    // read (a monitor that does not answer is not written, and one that
    // shows the mode already is spared the write), written and read back.
    // Nothing but the last wanted mode is ever sent.
    void try_now(Report &r) {
        ++tries_;
        auto note = [&](const std::string &line) { add_line(r, line); };
        if (check_capabilities_) {
            // Selected only while it is asked: between tries the library's
            // own switches must not reach a monitor that may not take them.
            if (!selected_) select(-1);
            if (!selected_) return again(r);
            if (!Projector_Get_VCP_Support_List()) {
                listed_modes_.reset();
                bool read = host::capabilities_string(device_, physical_).has_value();
                FreePhysicalMonitor();
                selected_ = false;
                if (read) {
                    // Without 0xE0: modes meant for the first monitor are
                    // not for this one.
                    retrying_ = false;
                    note("its capabilities do not list VCP 0xE0: no display mode is sent to " + device_);
                    r.data["switching"] = false;
                    return;
                }
                return again(r);
            }
            check_capabilities_ = false;
            switching_ = true;
            note("its capabilities list VCP 0xE0: switching");
            r.data["switching"] = true;
            // Which of the table's modes this one takes, said profile by
            // profile; the one wanted now is tried only when among them.
            learn_modes(host::capabilities_string(device_, physical_), r);
            if (!unsendable(*wanted_).empty()) {
                retrying_ = false;
                return;
            }
        }
        vcpb_dword current = 0, maximum = 0;
        if (Projector_GET_DisplayMode(&current, &maximum) != 1) return again(r);
        bool done = current == *wanted_;
        if (!done && Projector_Set_DisplayMode(*wanted_) == 1)
            done = Projector_GET_DisplayMode(&current, &maximum) == 1 && current == *wanted_;
        if (!done) return again(r);
        retrying_ = false;
        note("display mode now " + std::to_string(current));
        r.data["display_mode"] = current;
    }

    // A line of the report, below the event's own; an event that says
    // nothing else (a timer) is named by the monitor.
    void add_line(Report &r, const std::string &line) const {
        r.text += r.text.empty() ? device_ + ": " + line : "\n  " + line;
    }

    // The pause after the tries made so far.
    milliseconds pause() const {
        return kRetryPauses[std::min<std::size_t>(std::max<std::size_t>(tries_, 1), std::size(kRetryPauses)) - 1];
    }

    void again(Report &r) {
        if (Clock::now() + pause() <= deadline_) {
            next_try_ = Clock::now() + pause();
            return;
        }
        retrying_ = false;
        add_line(r, "display mode " + std::to_string(*wanted_) + " could not be brought to it within " +
                        std::to_string(kRetryWindow.count()) + " s; the next change tries again");
        r.data["gave_up"] = true;
    }

    std::string device_;
    int physical_;
    const ProfileFile &profiles_;
    uint32_t default_mode_;
    std::string original_, last_seen_;  // who() of the first monitor, and of the last one seen
    bool present_ = true, selected_;
    bool switching_;  // false for a monitor whose capabilities do not list 0xE0
    bool original_switches_;
    std::optional<uint32_t> wanted_;
    std::optional<std::set<uint32_t>> listed_modes_;  // unknown: every mode is tried
    bool retrying_ = false, check_capabilities_ = false;
    std::size_t tries_ = 0;
    Clock::time_point deadline_{}, next_try_{};
};

}  // namespace

namespace {

// Whether the monitor is sent display modes: not when its capabilities
// string, read, does not list VCP 0xE0 (the library's own check), unless
// forced. Every mode the table can send is checked as set checks a value.
// Before the watcher is installed, which writes the default mode.
bool takes_display_modes(const Selection &s, const ProfileFile &profiles, uint32_t default_mode, bool force) {
    if (force) return true;
    std::optional<caps::Capabilities> capabilities;
    if (auto raw = host::capabilities_string(s.device(), s.physical())) capabilities = caps::parse(*raw);
    if (!Projector_Get_VCP_Support_List() && capabilities) return false;
    const caps::Capabilities *known = capabilities ? &*capabilities : nullptr;
    std::optional<uint32_t> maximum;
    if (write_check::needs_maximum(0xE0, known)) {
        vcpb_dword current = 0, top = 0;
        if (Projector_GET_DisplayMode(&current, &top) == 1) maximum = top;
    }
    auto check = [&](uint32_t mode, const std::string &whose) {
        if (auto refused = write_check::check(0xE0, mode, known, maximum))
            usage_error(whose + " display mode " + std::to_string(mode) + ": " + s.device() + " " + refused->text +
                        "; --force sends it anyway");
    };
    check(default_mode, "the default");
    for (auto &p : profiles.profiles)
        if (p.mode != kDefaultModeMarker) check(p.mode, caps::printable_text(p.executable) + "'s");
    return true;
}

}  // namespace

void watch(const Selection &s, const ProfileFile &profiles, std::optional<uint32_t> default_mode_option, bool force,
           const std::function<void(const Report &)> &emit, const WatchedRules *watched_rules) {
    uint32_t default_mode = default_mode_option.value_or(profiles.default_mode.value_or(0));
    // Rules alone (no profile table) switch no display mode of the table's:
    // nothing of the table's to check against the monitor.
    bool rules_alone = watched_rules && profiles.profiles.empty();
    bool switching = rules_alone || takes_display_modes(s, profiles, default_mode, force);
    // Without a selection the library's switches reach nothing.
    if (!switching) FreePhysicalMonitor();
    host::prepare_message_loop();

    init_AppSync();
    PJT_SetCallback(on_matched_application);
    // The default display mode must be in force before entries with mode 99
    // are stored, since they take its value when stored. Installing the
    // watcher is what sets it.
    if (!ovri_init_windows_evenet_hook(default_mode)) {
        PJT_SetCallback(nullptr);
        std::string refusal = host::desktop_refusal();
        failed("the foreground watcher could not be installed" +
               (refusal.empty() ? std::string() : ": " + caps::printable_text(refusal)));
    }
    // The watcher is installed: whatever ends the command from here (a
    // failed write included) removes it.
    auto remove_watcher = [] {
        bool removed = ovri_unhook_windows_event() != 0;
        PJT_SetCallback(nullptr);
        return removed;
    };
    try {
        Json table = Json::array();
        for (auto &p : profiles.profiles) {
            WideString name = to_wide(p.executable);
            uint32_t stored = p.mode == kDefaultModeMarker ? default_mode : p.mode;
            if (ovri_set_app_string(name.c_str(), p.mode, 0))
                write_err("vcpctl: note: " + caps::printable_text(p.executable) + " is listed more than once; the last mode counts\n");
            table.push_back({{"executable", p.executable}, {"mode", stored}});
        }
        host::take_display_mode_writes();  // only what the watcher writes from now on
        Keeper keeper(s, profiles, default_mode, switching);

        Report start;
        start.data = s.where();
        start.data["event"] = "watching";
        start.data["default_mode"] = default_mode;
        start.data["profiles"] = table;
        std::string source = host::desktop_source();
        if (!source.empty()) start.data["desktop_source"] = source;
        start.data["switching"] = switching;
        start.text = "watching " + s.device() + ": " + std::to_string(profiles.profiles.size()) +
                     " profile(s), default display mode " + std::to_string(default_mode) +
                     (source.empty() ? "" : "; desktop source: " + source) + (host::simulated() ? "" : "; Ctrl+C ends");
        const std::string unlisted = "its capabilities do not list VCP 0xE0 (the library's own check): no display "
                                     "mode is sent to ";
        if (!switching) start.text += "\n  " + unlisted + s.device() + " (--force sends them)";
        // The monitor is known: which of the table's modes it would take.
        if (switching && keeper.brings_modes()) keeper.learn_modes(host::capabilities_string(s.device(), s.physical()), start);
        emit(start);

#ifndef _WIN32
        std::unique_ptr<rules::WatchRules> rules;
        if (watched_rules) {
            rules = std::make_unique<rules::WatchRules>(watched_rules->rules, watched_rules->file, emit);
            rules->start("");  // the application in front is told by the first switch
        }
        auto rules_event = [&](const host::DesktopEvent &change) {
            if (rules && !change.own_window) rules->event(change.event, change.application);
        };
        auto rules_wake = [&]() -> std::optional<uint32_t> { return rules ? rules->next_wake() : std::nullopt; };
#else
        (void)watched_rules;
        auto rules_event = [](const host::DesktopEvent &) {};
        auto rules_wake = []() -> std::optional<uint32_t> { return std::nullopt; };
#endif

        auto on_foreground = [&](const host::DesktopEvent &change) {
            Report r;
            r.data["event"] = change.event;
            r.data["application"] = change.application.empty() ? Json(nullptr) : Json(change.application);
            r.data["own_window"] = change.own_window;
            r.text = change.event + ": " + (change.application.empty() ? "(no foreground window)" : caps::printable_text(change.application)) +
                     (change.own_window ? " (this tool's own window: the watcher is not told)" : "");
            if (auto writes = host::take_display_mode_writes()) {
                r.data["display_mode_writes"] = *writes;
                if (writes->empty()) r.text += "\n  no switch";
                for (auto mode : *writes) r.text += "\n  switch: display mode " + std::to_string(mode) + " (VCP 0xE0)";
            } else if (!keeper.switching()) {
                r.data["display_mode"] = nullptr;
                r.text += "\n  no switch: no monitor to switch on " + keeper.device();
            } else {
                // A real platform does not show the library's writes: read the
                // display mode back instead.
                vcpb_dword current = 0, maximum = 0;
                bool read = Projector_GET_DisplayMode(&current, &maximum) == 1;
                if (read) {
                    r.data["display_mode"] = current;
                    r.text += "\n  display mode now " + std::to_string(current);
                } else {
                    r.data["display_mode"] = nullptr;
                    r.text += "\n  display mode could not be read back";
                }
                if (!change.own_window)
                    keeper.foreground(change.application, read && current == keeper.mode_for(change.application), r);
            }
            r.data["matched"] = g_matched;
            for (auto &name : g_matched) r.text += "\n  matched application: " + caps::printable_text(name);
            g_matched.clear();
            emit(r);
        };

        auto after_event = [&](const host::DesktopEvent &change) {
            rules_event(change);
            if (change.event == "foreground" || change.event == "minimize-end" || change.event.rfind("event ", 0) == 0)
                return on_foreground(change);
            Report r;
            r.data["event"] = change.event;
            r.data["application"] = change.application.empty() ? Json(nullptr) : Json(change.application);
            if (change.event == "displays-changed") {
                keeper.displays_changed(change.application, r);
            } else if (change.event == "resumed") {
                keeper.resumed(change.application, r);
            } else if (change.event == "timer") {
                keeper.timer(r);
            } else if (change.event == "desktop-lost") {
                r.text = source == "X11" ? "the X server went away; waiting for it to come back"
                                         : source + " went away; waiting for the desktop to come back";
            } else if (change.event == "desktop-refused") {
                std::string why = host::desktop_refusal();
                r.data["why"] = why;
                r.text = "the desktop answers but cannot tell the window in front (" + caps::printable_text(why) +
                         "); trying again after growing pauses, at most 4 s apart";
            } else if (change.event == "desktop-back") {
                // The desktop that answers now may be another one.
                source = host::desktop_source();
                if (!source.empty()) r.data["desktop_source"] = source;
                r.text = source == "X11" ? "connected to the X server again"
                                         : "connected to the desktop again; desktop source: " + source;
            }
            if (!r.text.empty()) emit(r);
        };

        host::run_message_loop(after_event, [&]() -> std::optional<uint32_t> {
            auto a = keeper.next_wake();
            auto b = rules_wake();
            if (a && b) return std::min(*a, *b);
            return a ? a : b;
        });
    } catch (...) {
        remove_watcher();
        throw;
    }
    bool removed = remove_watcher();
    Report end;
    end.data["event"] = "stopped";
    end.data["watcher_removed"] = removed;
    end.text = removed ? "stopped: the watcher is removed" : "stopped: the watcher could not be removed";
    emit(end);
}

namespace {

struct WatchOptions {
    std::optional<std::string> profiles_file, script_file, default_mode_text, rules_file;
    bool force = false;
};

}  // namespace

Check setup_watch(CLI::App &command, Context &context) {
    auto &o = context.storage<WatchOptions>();
    command.add_option("--profiles", o.profiles_file, "JSON profile table: executables and modes")->type_name("FILE");
#ifndef _WIN32
    command.add_option("--rules", o.rules_file,
                       "a rule file to run as well (docs/rules.md); without --profiles, the user's own "
                       "vcpbridge/rules.toml when there is one")
        ->type_name("FILE");
#endif
    command.add_option("--default-mode", o.default_mode_text,
                       "display mode for applications without a profile (default: the file's, else 0)")
        ->type_name("MODE");
    command.add_option("--script", o.script_file,
                       "JSON foreground changes to play (simulated platform; default: the world's)")
        ->type_name("FILE");
    command.add_flag("--force", o.force,
                     "send display modes to a monitor whose capabilities string does not list VCP 0xE0, and modes "
                     "it does not list or that pass the maximum it reports");
    context.files.push_back(&o.profiles_file);
    context.files.push_back(&o.script_file);
    return [&context, &o] {
        std::optional<uint32_t> default_mode;
        if (o.default_mode_text) default_mode = parse_u32(*o.default_mode_text, "--default-mode");
        Target t = context.target.target();
        check_file_name(o.profiles_file, "--profiles");
        check_file_name(o.script_file, "--script");
        if (o.script_file && !host::simulated())
#ifdef _WIN32
            usage_error("--script needs the simulated platform of the native build");
#else
            usage_error(
                "--script needs the simulated platform: add --world FILE, or set VCPB_PLATFORM=simulated "
                "for the built-in world");
#endif
        std::shared_ptr<WatchedRules> watched;
#ifndef _WIN32
        check_file_name(o.rules_file, "--rules");
        if (!o.profiles_file && !o.rules_file) {
            // The rule file where it is, else the profile table is wanted.
            std::string file = rules::default_rule_file();
            struct stat st {};
            if (file.empty() || stat(file.c_str(), &st) != 0)
                usage_error("watch needs --profiles FILE or --rules FILE (or a vcpbridge/rules.toml in the "
                            "user's config folder)\nRun 'vcpctl watch --help' for what watch takes.");
            o.rules_file = file;
        }
        if (o.rules_file) {
            if (host::simulated())
                usage_error("--rules drives this PC's monitors: it needs the Linux platform, not a simulated world");
            auto reading = rules::read_rules(*o.rules_file);
            if (!reading.rules) usage_error(rules::describe(reading, *o.rules_file));
            watched = std::make_shared<WatchedRules>(WatchedRules{std::move(*reading.rules), *o.rules_file});
        }
#else
        if (!o.profiles_file) usage_error("watch needs --profiles FILE");
#endif
        auto profiles = std::make_shared<ProfileFile>(o.profiles_file ? load_profiles(*o.profiles_file) : ProfileFile{});
        host::choose_script(o.script_file);
        return Run([&context, &o, profiles, default_mode, t, watched] {
            Selection s(t);
            watch(s, *profiles, default_mode, o.force, [&](const Report &r) { context.print(r); }, watched.get());
            return 0;
        });
    };
}

}  // namespace vcpctl
