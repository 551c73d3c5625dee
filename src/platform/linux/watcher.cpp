// Seam operations of the Linux backend for the foreground watcher: WinEvent
// hooks over the desktop source's focus reports (desktop/source.h), and
// process access through /proc. See watcher.h for what each does.
#include <fcntl.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/linux/backend.h"
#include "platform/linux/watcher.h"
#include "platform/linux/desktop/processes.h"
#include "platform/linux/desktop/app_ids.h"
#include "platform/linux/desktop/source.h"
#include "platform/linux/events/changes.h"
#include "platform/linux/events/loop.h"

namespace vcpb::platform::linux_os {

namespace {

constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_NAME_NATIVE = 0x1;
constexpr uintptr_t kHookTokenBase = 0x484f4f00;  // "HOO\0", then upwards

struct Hook {
    uintptr_t token;
    DWORD event_min, event_max;
    WINEVENTPROC handler;
    DWORD process_id, flags;
    bool removed = false;
    bool cut_off = false;  // its connection was lost
};

// The hooks' desktop source and what it last told.
struct Session {
    std::unique_ptr<DesktopSource> source;
    Focus active;  // the window last reported in front
};

// The process identified for the event being delivered, pinned when it was
// read so that the handler's questions are answered about that process.
struct EventProcess {
    uint64_t window = 0;
    uint32_t process_id = 0;
    int pin = -1;
};

// Ids standing for applications that a source names without a process
// (wlr foreign-toplevel): above any process id the kernel gives
// (PID_MAX_LIMIT is 2^22), so they never name a process.
constexpr uint32_t kNamedApplicationBase = 0x40000000;
constexpr std::size_t kNamedApplicationLimit = 1024;

struct Watch {
    std::vector<Hook> hooks;  // in installation order; removed ones go at depth 0
    std::unique_ptr<Session> session;
    uintptr_t last_token = kHookTokenBase;
    int depth = 0;  // dispatches in progress (at most 1)
    EventProcess event;
    std::vector<std::string> named_applications;  // their images, by id - kNamedApplicationBase
    // While a host listens for system changes, a source that went away (an
    // X server that stopped) is waited for: its hooks stay, and a timerfd
    // in the event loop tries to open one again after growing pauses.
    int reconnect_timer = -1;
    int reconnect_pause_ms = 0;  // 0: not waiting
    // Why the last source whose door answered could not tell the window in
    // front; cleared once one can.
    std::string refusal;
};

// The pauses between tries to reach a desktop that went away: from the
// first to the last, doubling, then the last again.
constexpr int kFirstReconnectPauseMs = 250;
constexpr int kLastReconnectPauseMs = 4000;

Watch &watch() {
    static Watch w;
    return w;
}

bool live(const Hook &h) { return !h.removed && !h.cut_off; }

void close_session() {
    Watch &w = watch();
    if (!w.session) return;
    for (int fd : w.session->source->fds()) remove_source(fd);
    forget_readable();
    w.session.reset();
    w.named_applications.clear();
}

// After a query made outside a dispatch: what it brought along is kept for
// the next dispatch, and the descriptor says so.
void keep_what_arrived(Session &s) {
    if (watch().depth > 0) return;
    if (!s.source->holds_unread()) return;
    keep_readable();
}

// The id under which an application known only by its image is reported.
uint32_t named_application(const std::string &image) {
    auto &named = watch().named_applications;
    for (std::size_t i = 0; i < named.size(); ++i)
        if (named[i] == image) return kNamedApplicationBase + static_cast<uint32_t>(i);
    if (named.size() >= kNamedApplicationLimit) named.clear();  // ids handed out before now name nothing
    named.push_back(image);
    return kNamedApplicationBase + static_cast<uint32_t>(named.size() - 1);
}

const std::string *named_image(uint32_t id) {
    auto &named = watch().named_applications;
    if (id < kNamedApplicationBase || id - kNamedApplicationBase >= named.size()) return nullptr;
    return &named[id - kNamedApplicationBase];
}

// The process of a window as its source describes it: the compositor's PID,
// else the application its id names, else none.
uint32_t process_of(Session &s, const Focus &reported) {
    Focus f = reported.pid || !reported.app_id.empty() ? reported : s.source->window(reported.window);
    if (f.pid) return *f.pid;
    if (!f.app_id.empty()) return named_application(executable_for_app_id(f.app_id));
    return 0;
}

// After a delivery or a removal: forgets removed hooks, cuts every hook off
// a lost source, and closes the source that no live hook needs. Never
// during a delivery, whose handlers may still ask the source.
void settle() {
    Watch &w = watch();
    if (w.depth > 0) return;
    std::vector<Hook> kept;
    for (auto &h : w.hooks)
        if (!h.removed) kept.push_back(h);
    w.hooks.swap(kept);
    if (!w.session) return;
    bool lost = w.session->source->lost();
    bool needed = false;
    for (auto &h : w.hooks) {
        if (lost) h.cut_off = true;
        needed |= live(h);
    }
    if (!needed) close_session();
}

Session *open_session() {
    Watch &w = watch();
    if (w.session && !w.session->source->lost()) return w.session.get();
    if (w.session && w.depth > 0) return nullptr;  // a lost one is replaced once the delivery is over
    settle();
    if (events_fd() < 0) return nullptr;
    std::string why;
    auto source = open_desktop_source(&why);
    if (!source) return nullptr;
    std::vector<int> added;
    for (int fd : source->fds()) {
        if (!add_source(fd)) {
            for (int a : added) remove_source(a);
            return nullptr;
        }
        added.push_back(fd);
    }
    auto s = std::make_unique<Session>();
    s->active = source->focused();
    if (source->lost()) {
        // A door that answers but cannot tell the window in front (KWin
        // refused our script) is no desktop: nothing to hook, and nothing
        // back while waiting for one.
        std::string problem = source->problem();
        w.refusal = std::string(source->name()) + ": " + (problem.empty() ? "it went away as it opened" : problem);
        for (int a : added) remove_source(a);
        return nullptr;
    }
    w.refusal.clear();
    s->source = std::move(source);
    w.session = std::move(s);
    keep_what_arrived(*w.session);  // the queries may have read a change already
    return w.session.get();
}

Hook *find_hook(HWINEVENTHOOK handle) {
    for (auto &h : watch().hooks)
        if (h.token == reinterpret_cast<uintptr_t>(handle) && !h.removed) return &h;
    return nullptr;
}

// Raises EVENT_SYSTEM_FOREGROUND for a window that came to the front. The
// session stays open throughout, whatever the handlers remove (settle()
// waits for the delivery to end).
void deliver_foreground(Session &s, DWORD time) {
    Watch &w = watch();
    uint32_t owner = process_of(s, s.active);
    w.event = {s.active.window, owner, named_image(owner) ? -1 : pin_process(owner)};
    // Hooks installed by a handler get the next event, not this one.
    std::size_t installed = w.hooks.size();
    for (std::size_t i = 0; i < installed; ++i) {
        Hook h = w.hooks[i];  // a copy: a handler may install hooks and move the vector
        if (!live(h) || EVENT_SYSTEM_FOREGROUND < h.event_min || EVENT_SYSTEM_FOREGROUND > h.event_max) continue;
        if ((h.flags & WINEVENT_SKIPOWNPROCESS) && owner == static_cast<uint32_t>(getpid())) continue;
        if (h.process_id != 0 && h.process_id != owner) continue;
        h.handler(reinterpret_cast<HWINEVENTHOOK>(h.token), EVENT_SYSTEM_FOREGROUND,
                  reinterpret_cast<HWND>(static_cast<uintptr_t>(s.active.window)), 0, 0, owner, time);
    }
    if (w.event.pin >= 0) close(w.event.pin);
    w.event = {};
}

void arm_reconnect() {
    Watch &w = watch();
    if (w.reconnect_timer < 0) {
        w.reconnect_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (w.reconnect_timer >= 0 && !add_source(w.reconnect_timer)) {
            close(w.reconnect_timer);
            w.reconnect_timer = -1;
        }
    }
    itimerspec when{};
    when.it_value.tv_sec = w.reconnect_pause_ms / 1000;
    when.it_value.tv_nsec = static_cast<long>(w.reconnect_pause_ms % 1000) * 1000000L;
    if (w.reconnect_timer >= 0) timerfd_settime(w.reconnect_timer, 0, &when, nullptr);
}

// The source is lost: when a host listens and a hook still needs it, it is
// let go and waited for; otherwise the hooks are cut off (settle()).
void wait_for_desktop() {
    Watch &w = watch();
    if (!system_changes_heard() || !w.session || !w.session->source->lost()) return;
    bool needed = false;
    for (auto &h : w.hooks) needed |= live(h);
    if (!needed) return;
    close_session();
    w.reconnect_pause_ms = kFirstReconnectPauseMs;
    arm_reconnect();
    // Told as a notification of the dispatch: a dispatch from the callback
    // must not run another one around it.
    ++w.depth;
    tell_system_change(VCPB_DESKTOP_LOST);
    --w.depth;
}

// When the pause is over, one try to reach the desktop again; the window
// in front there is then the foreground.
int try_reconnect(DWORD (*now)()) {
    Watch &w = watch();
    if (w.reconnect_pause_ms == 0 || w.reconnect_timer < 0) return 0;
    uint64_t expirations = 0;
    if (read(w.reconnect_timer, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations)) return 0;
    if (!system_changes_heard()) {
        // The host stopped listening: the old contract again.
        for (auto &h : w.hooks) h.cut_off = true;
        w.reconnect_pause_ms = 0;
        return 0;
    }
    bool needed = false;
    for (auto &h : w.hooks) needed |= live(h);
    Session *s = needed ? open_session() : nullptr;
    if (!s) {
        if (!needed) {
            w.reconnect_pause_ms = 0;
            return 0;
        }
        w.reconnect_pause_ms = std::min(w.reconnect_pause_ms * 2, kLastReconnectPauseMs);
        arm_reconnect();
        return 0;
    }
    w.reconnect_pause_ms = 0;
    tell_system_change(VCPB_DESKTOP_BACK);
    if (s->active.window == 0) return 0;
    deliver_foreground(*s, s->active.time ? s->active.time : now());
    return 1;
}

// A source without its own clock of events: the time since boot, in ms.
DWORD now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<DWORD>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

}  // namespace

int dispatch_desktop(void (*first)()) {
    Watch &w = watch();
    if (w.depth > 0) return 0;
    int delivered = 0;
    ++w.depth;
    first();
    delivered += try_reconnect(now_ms);
    while (Session *s = w.session.get()) {
        if (s->source->lost()) break;
        std::optional<Focus> reported = s->source->read();
        if (!reported) break;
        if (reported->window == s->active.window) continue;
        s->active = *reported;
        // No window in front is not an event: nothing came to the foreground.
        if (reported->window == 0) continue;
        deliver_foreground(*s, reported->time ? reported->time : now_ms());
        ++delivered;
    }
    --w.depth;
    wait_for_desktop();
    bool lost = w.session && w.session->source->lost();
    settle();
    if (lost) return -1;
    for (auto &h : w.hooks)
        if (h.cut_off) return -1;
    return delivered;
}

const std::string &desktop_refusal() { return watch().refusal; }

const char *desktop_source_in_use() {
    Session *s = watch().session.get();
    return s ? s->source->name() : nullptr;
}

HWINEVENTHOOK SetWinEventHook(DWORD event_min, DWORD event_max, HMODULE, WINEVENTPROC handler, DWORD process_id,
                              DWORD thread_id, DWORD flags) {
    if (!handler || event_min > event_max || thread_id != 0) return nullptr;
    if (!open_session()) return nullptr;
    Watch &w = watch();
    Hook h{++w.last_token, event_min, event_max, handler, process_id, flags};
    w.hooks.push_back(h);
    return reinterpret_cast<HWINEVENTHOOK>(h.token);
}

BOOL UnhookWinEvent(HWINEVENTHOOK hook) {
    Hook *h = find_hook(hook);
    if (!h) return 0;
    h->removed = true;
    settle();
    return 1;
}

HWND GetForegroundWindow() {
    Session *s = watch().session.get();
    return s ? reinterpret_cast<HWND>(static_cast<uintptr_t>(s->active.window)) : nullptr;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD *process_id) {
    Watch &w = watch();
    if (!w.session || !window) return 0;
    auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
    uint32_t owner = 0;
    if (id == w.event.window) {
        owner = w.event.process_id;
    } else {
        Focus asked;
        asked.window = id;
        owner = process_of(*w.session, asked);
        keep_what_arrived(*w.session);
    }
    if (owner == 0) return 0;
    if (process_id) *process_id = owner;
    return owner;
}

HANDLE OpenProcess(DWORD access, BOOL, DWORD process_id) {
    if (process_id == 0) return nullptr;
    if (const std::string *image = named_image(process_id)) return adopt_named_application(*image, access);
    const EventProcess &event = watch().event;
    // The event's process, if it is the one asked for: its pin, or nothing
    // when it had already gone (a process found under its id now is
    // another one).
    bool of_the_event = event.window != 0 && event.process_id == process_id;
    int pin = of_the_event ? (event.pin >= 0 ? fcntl(event.pin, F_DUPFD_CLOEXEC, 0) : -1) : pin_process(process_id);
    return adopt_process_handle(pin, access);
}

BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, WCHAR *buffer, DWORD *size) {
    DWORD access = 0;
    std::string path;
    if (!buffer || !size || (flags & ~PROCESS_NAME_NATIVE) != 0) return 0;
    if (!handle_image_path(process, &access, path)) return 0;
    if (!(access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))) return 0;
    std::u16string units = utf::to_utf16<char16_t>(path);
    if (units.size() + 1 > *size) return 0;
    for (std::size_t i = 0; i < units.size(); ++i) buffer[i] = units[i];
    buffer[units.size()] = 0;
    *size = static_cast<DWORD>(units.size());
    return 1;
}

WCHAR *PathFindFileNameW(const WCHAR *path) {
    return path ? const_cast<WCHAR *>(file_name_of(path)) : nullptr;
}

BOOL CloseHandle(HANDLE handle) { return close_process_handle(handle) ? 1 : 0; }

}  // namespace vcpb::platform::linux_os
