// The simulated desktop: processes with executable image paths, windows
// owned by them, the foreground window, and the installed WinEvent hooks,
// with a way to raise events.
//
//   sim::Desktop &desk = world.desktop;
//   auto &game = desk.add_application(u"C:\\Games\\Game.EXE");  // process + window
//   auto &locked = desk.add_application(u"C:\\Admin\\tool.exe");
//   locked.openable = false;                       // OpenProcess fails for it
//   desk.switch_to(game);                          // foreground + EVENT_SYSTEM_FOREGROUND
//   desk.raise_event(0x0A, game.main_window);      // any event id, from the window's process
//   desk.switch_to(desk.host());                   // the host's own window: skipped by
//                                                  //   hooks with WINEVENT_SKIPOWNPROCESS
//   desk.installed_hooks();                        // what is installed now, every argument kept
//
// Events are delivered at once, on the calling thread, as the host's message
// loop would deliver out-of-context events: to the handler of every hook
// that is installed when the event is raised, in the order of installation,
// when the event id lies in the hook's range, its process and thread filters
// (0 = all) admit the event's source, and the hook did not ask to skip the
// host's own process (WINEVENT_SKIPOWNPROCESS) for an event the host raised.
// A handler may install or remove hooks; a hook removed during a delivery
// gets nothing more, a hook installed during it gets the next event.
//
// The seam operations work on this desktop (through World::active()) and log
// every call with its arguments:
//   SetWinEventHook(0x03, 0x17, null, handler, 0, 0, 0x02)
//   UnhookWinEvent(HOOK1)
//   GetForegroundWindow()
//   GetWindowThreadProcessId(HWND2, pid)
//   OpenProcess(0x410, 0, 2000)
//   QueryFullProcessImageNameW(PROC1, 0x00, buffer, size=260)
//   PathFindFileNameW("C:\Games\Game.EXE")
//   CloseHandle(PROC1)
// Windows are named HWNDn, process handles PROCn and hooks HOOKn, counting
// from 1 in the order they were made; the host's window is HWND1.
//
// How the operations behave:
//   SetWinEventHook     a new hook; null when injected to fail (Fault::fails),
//                       when the handler is null or the range is reversed.
//   UnhookWinEvent      1 and the hook is removed; 0 for a null handle; 0 and a
//                       violation for a handle never given or already removed
//                       (a stale handle may name someone else's hook). An
//                       injected fault fails it and the hook stays installed.
//   GetForegroundWindow the foreground window, or null.
//   GetWindowThreadProcessId  the owner's id in *process_id and the window's
//                       thread id; 0 and *process_id untouched for an unknown
//                       window or when injected to fail.
//   OpenProcess         a new process handle; null for id 0, an unknown id, a
//                       process that is not openable, or when injected to fail.
//   QueryFullProcessImageNameW  the image path with its terminator and its
//                       length in *size. Fails (0) when the handle lacks
//                       query access (0x400 or 0x1000), when the path and its
//                       terminator exceed *size, or for a process with
//                       image_query_fails, which also leaves the buffer full
//                       of '?' and unterminated, as undefined as the real
//                       one's; an injected Fault::fails writes nothing. A
//                       closed or never-given handle is a violation.
//   PathFindFileNameW   a pointer past the last '\', '/' or ':' that is
//                       followed by a component; the path itself if none.
//   CloseHandle         1 and the process handle is closed; 0 and a violation
//                       for one never given or already closed.
// World::check_clean() also reports every process handle never closed and
// every hook never removed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vcpb::sim {

struct Process {
    platform::DWORD id = 0;
    std::u16string image_path;  // full Win32 path of the executable image
    bool openable = true;            // false: OpenProcess fails for it
    bool image_query_fails = false;  // true: QueryFullProcessImageNameW fails for it
    platform::HWND main_window = nullptr;  // its first window, if it has one
};

struct Window {
    platform::HWND handle = nullptr;
    platform::DWORD process_id = 0;
    platform::DWORD thread_id = 0;
};

// A hook as installed, with every argument of SetWinEventHook.
struct Hook {
    platform::HWINEVENTHOOK handle = nullptr;
    platform::DWORD event_min = 0, event_max = 0;
    platform::HMODULE module = nullptr;
    platform::WINEVENTPROC handler = nullptr;
    platform::DWORD process_id = 0, thread_id = 0, flags = 0;
    bool removed = false;
    std::size_t serial = 0;  // HOOKn
};

class Desktop {
   public:
    // The host's own process id, and its process, which has one window.
    static constexpr platform::DWORD kHostProcessId = 1000;

    Desktop();

    // ---- Processes and windows ----
    // A process without a window; ids are 2000, 2004, 2008 and so on.
    Process &add_process(std::u16string image_path);
    // A further window of a process.
    platform::HWND add_window(platform::DWORD process_id);
    // A process with one window, its main_window.
    Process &add_application(std::u16string image_path);
    Process &process(platform::DWORD id) { return processes_.at(id); }
    Process *find_process(platform::DWORD id);  // null for an unknown id
    Process &host() { return process(kHostProcessId); }
    // The window's record, or null for a window never made.
    const Window *window(platform::HWND handle) const;

    // ---- Foreground ----
    void set_foreground(platform::HWND window) { foreground_ = window; }  // null: no foreground window
    platform::HWND foreground() const { return foreground_; }
    // Makes the window the foreground window and raises EVENT_SYSTEM_FOREGROUND
    // from its process.
    void switch_to(platform::HWND window);
    void switch_to(const Process &application) { switch_to(application.main_window); }

    // ---- Posted switches ----
    // A switch that waits, as a real desktop's events wait on the host's
    // event descriptor, until the host dispatches (vcpb_events_dispatch):
    // posted_events_fd() is readable from the post until then.
    void post_switch(platform::HWND window);
    // Makes the posted switches in order; how many came while a hook was
    // installed. Nothing when called from inside one of them.
    std::size_t deliver_posted();

    // ---- Events ----
    // Delivers an event to the installed hooks (see above). Its source is
    // from_process when given, else the window's owner, else no process of
    // the host's. The object and child ids are 0 (the window itself).
    void raise_event(platform::DWORD event, platform::HWND window = nullptr,
                     std::optional<platform::DWORD> from_process = std::nullopt);

    // ---- Hooks ----
    // Every hook ever installed, removed ones included, in installation order.
    const std::vector<Hook> &hooks() const { return hooks_; }
    std::vector<Hook> installed_hooks() const;

    // ---- Process handles ----
    std::size_t process_handles_opened() const { return process_handles_.size(); }
    std::size_t open_process_handles() const;

    // What is still not released: open process handles, installed hooks.
    std::vector<std::string> unreleased() const;

    // ---- Backend internals ----
    std::string window_name(platform::HWND window) const;
    std::string hook_name(platform::HWINEVENTHOOK hook) const;
    std::string process_handle_name(platform::HANDLE handle) const;
    platform::HWINEVENTHOOK install_hook(const Hook &hook);
    Hook *find_hook(platform::HWINEVENTHOOK handle);
    platform::HANDLE open_process_handle(platform::DWORD process_id, platform::DWORD access);
    struct ProcessHandle {
        platform::DWORD process_id, access;
        bool closed;
        std::size_t serial;  // PROCn
    };
    ProcessHandle *find_process_handle(platform::HANDLE handle);

   private:
    std::map<platform::DWORD, Process> processes_;
    std::vector<Window> windows_;
    platform::HWND foreground_ = nullptr;
    std::vector<Hook> hooks_;
    std::map<platform::HANDLE, ProcessHandle> process_handles_;
    platform::DWORD next_process_id_ = 2000;
    platform::DWORD next_thread_id_ = 3000;
    platform::DWORD event_time_ = 100000;
    std::vector<platform::HWND> posted_;
    bool delivering_posted_ = false;
};

// The descriptor the posted switches make readable, the same for every
// world and for the life of the process (vcpb_events_fd joins it); -1 when
// none can be had.
int posted_events_fd();
// Makes the descriptor quiet again; true when a post had made it readable.
bool take_posted_signal();

}  // namespace vcpb::sim
