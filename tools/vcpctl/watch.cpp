/*
 * Runs the library's foreground watcher for as long as the message loop lasts and reports each
 * desktop event with the display mode and the application matches that go with it. The order of
 * the set-up matters: message loop, library, callback, watcher with its default mode, then the
 * profiles. Matches arrive through a callback that fills g_matched, and the report after each
 * event empties it again. Once the watcher is installed, both the normal end and an exception
 * remove it.
 */
#include "watch.h"

#include "capabilities_parser.h"
#include "failure.h"
#include "output.h"
#include "text.h"

namespace vcpctl {

namespace {

// Names the callback received during one foreground change.
std::vector<std::string> g_matched;

// Copies the name into a string of the tool's own, so nothing points at the library's buffer after
// the return. A null name is kept as an empty one and still shows up as a match.
int32_t VCPB_STDCALL on_matched_application(const vcpb_wchar_t *name) {
    g_matched.push_back(name ? to_utf8(name) : std::string());
    return 0;
}

}  // namespace

void watch(const Selection &s, const ProfileFile &profiles, std::optional<uint32_t> default_mode_option,
           const std::function<void(const Report &)> &emit) {
    // The command's option wins over the file's value, and 0 stands when neither gives one.
    uint32_t default_mode = default_mode_option.value_or(profiles.default_mode.value_or(0));
    host::prepare_message_loop();

    init_AppSync();
    PJT_SetCallback(on_matched_application);
    // The default display mode must be in force before entries with mode 99
    // are stored, since they take its value when stored. Installing the
    // watcher is what sets it.
    if (!ovri_init_windows_evenet_hook(default_mode)) {
        PJT_SetCallback(nullptr);
        failed("the foreground watcher could not be installed");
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
            // For the report only: the library is given the marker itself and resolves it. With a
            // default of 3, an entry of 99 is listed as 3.
            uint32_t stored = p.mode == kDefaultModeMarker ? default_mode : p.mode;
            if (ovri_set_app_string(name.c_str(), p.mode, 0))
                write_err("vcpctl: note: " + caps::printable_text(p.executable) + " is listed more than once; the last mode counts\n");
            table.push_back({{"executable", p.executable}, {"mode", stored}});
        }
        host::take_display_mode_writes();  // only what the watcher writes from now on

        Report start;
        start.data = s.where();
        start.data["event"] = "watching";
        start.data["default_mode"] = default_mode;
        start.data["profiles"] = table;
        start.text = "watching " + s.device() + ": " + std::to_string(profiles.profiles.size()) +
                     " profile(s), default display mode " + std::to_string(default_mode) +
                     (host::simulated() ? "" : "; Ctrl+C ends");
        emit(start);

        auto after_event = [&](const host::DesktopEvent &change) {
            Report r;
            r.data["event"] = change.event;
            r.data["application"] = change.application.empty() ? Json(nullptr) : Json(change.application);
            r.data["own_window"] = change.own_window;
            r.text = change.event + ": " + (change.application.empty() ? "(no foreground window)" : caps::printable_text(change.application)) +
                     (change.own_window ? " (this tool's own window: the watcher is not told)" : "");
            // An empty list means the event caused no switch; no list at all means the writes
            // cannot be seen.
            if (auto writes = host::take_display_mode_writes()) {
                r.data["display_mode_writes"] = *writes;
                if (writes->empty()) r.text += "\n  no switch";
                for (auto mode : *writes) r.text += "\n  switch: display mode " + std::to_string(mode) + " (VCP 0xE0)";
            } else {
                // A real platform does not show the library's writes: read the
                // display mode back instead.
                vcpb_dword current = 0, maximum = 0;
                if (Projector_GET_DisplayMode(&current, &maximum) == 1) {
                    r.data["display_mode"] = current;
                    r.text += "\n  display mode now " + std::to_string(current);
                } else {
                    r.data["display_mode"] = nullptr;
                    r.text += "\n  display mode could not be read back";
                }
            }
            r.data["matched"] = g_matched;
            for (auto &name : g_matched) r.text += "\n  matched application: " + caps::printable_text(name);
            // Emptied only after both the data and the text have taken the names; left in, they
            // would be reported again with the next event.
            g_matched.clear();
            emit(r);
        };

        host::run_message_loop(after_event);
    } catch (...) {
        remove_watcher();
        throw;
    }
    // Outside the try, so an exception from the last emit does not remove the watcher a second
    // time.
    bool removed = remove_watcher();
    Report end;
    end.data["event"] = "stopped";
    end.data["watcher_removed"] = removed;
    end.text = removed ? "stopped: the watcher is removed" : "stopped: the watcher could not be removed";
    emit(end);
}

}  // namespace vcpctl
