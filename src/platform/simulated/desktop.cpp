// The simulated desktop: processes, windows, the foreground window and the
// installed WinEvent hooks (desktop.h).
#include "platform/simulated/desktop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "common/utf.h"
#include "platform/simulated/world.h"

namespace vcpb::sim {

namespace p = vcpb::platform;

namespace {
// Small fake addresses, recognisable in a debugger and never valid memory,
// apart from the monitor handles'.
constexpr uintptr_t kWindowBase = 0x60000;
// The three bases lie 0x10000 apart, so windows, process handles and hooks keep distinct values up
// to 4096 windows and 16384 process handles.
constexpr uintptr_t kProcessHandleBase = 0x70000;
constexpr uintptr_t kHookBase = 0x80000;
constexpr p::DWORD kSkipOwnThread = 0x1;  // WINEVENT_SKIPOWNTHREAD

std::string unknown(const char *kind, const void *h) {
    return std::string(kind) + "?" + hex(static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
}
}  // namespace

Desktop::Desktop() {
    Process host;
    host.id = kHostProcessId;
    host.image_path = u"C:\\Program Files\\Host\\host.exe";
    processes_[kHostProcessId] = host;
    // The host's window must be made first: it takes handle 0x60010 and the name HWND1.
    add_window(kHostProcessId);
}

Process &Desktop::add_process(std::u16string image_path) {
    Process proc;
    proc.id = next_process_id_;
    next_process_id_ += 4;
    proc.image_path = std::move(image_path);
    // The reference points into the map, so it stays valid while further processes are added.
    return processes_[proc.id] = std::move(proc);
}

p::HWND Desktop::add_window(p::DWORD process_id) {
    Window win;
    // The handle encodes the position: the first window gets 0x60010, the second 0x60020. window()
    // inverts this, so windows_ may only grow at its end.
    win.handle = reinterpret_cast<p::HWND>(kWindowBase + 0x10 * (windows_.size() + 1));
    win.process_id = process_id;
    win.thread_id = next_thread_id_;
    next_thread_id_ += 4;
    windows_.push_back(win);
    auto it = processes_.find(process_id);
    // Only a process's first window becomes its main_window. An unknown process id still gets a
    // window, but no process record points to it.
    if (it != processes_.end() && !it->second.main_window) it->second.main_window = win.handle;
    return win.handle;
}

Process &Desktop::add_application(std::u16string image_path) {
    Process &proc = add_process(std::move(image_path));
    add_window(proc.id);
    // add_window has set main_window on this same map record, so the caller sees it through the
    // reference.
    return proc;
}

Process *Desktop::find_process(p::DWORD id) {
    auto it = processes_.find(id);
    return it == processes_.end() ? nullptr : &it->second;
}

// The pointer is good only until the next add_window, which may move the vector.
const Window *Desktop::window(p::HWND handle) const {
    // add_window gives each window a handle by its position.
    const auto address = reinterpret_cast<uintptr_t>(handle);
    if (address <= kWindowBase || (address - kWindowBase) % 0x10 != 0) return nullptr;
    // For example 0x60020 gives 0x20 / 0x10 - 1 = 1, the second window. The checks above keep the
    // subtraction from wrapping and turn away addresses between two handles.
    const std::size_t i = (address - kWindowBase) / 0x10 - 1;
    return i < windows_.size() && windows_[i].handle == handle ? &windows_[i] : nullptr;
}

void Desktop::switch_to(p::HWND window) {
    // Set before the event is raised, so a handler that asks for the foreground window already
    // gets the new one.
    set_foreground(window);
    raise_event(p::EVENT_SYSTEM_FOREGROUND, window);
}

void Desktop::post_switch(p::HWND window) {
    posted_.push_back(window);
    uint64_t one = 1;
    // The descriptor only wakes the host; the switch itself waits in posted_, so a failed write
    // loses no switch.
    if (int fd = posted_events_fd(); fd >= 0) (void)!write(fd, &one, sizeof one);
}

std::size_t Desktop::deliver_posted() {
    if (delivering_posted_) return 0;
    delivering_posted_ = true;
    std::size_t delivered = 0;
    // A handler may post again: that switch waits for the next dispatch.
    std::vector<p::HWND> now;
    now.swap(posted_);
    for (p::HWND window : now) {
        // Tested before each switch, since a handler may install or remove hooks. It counts
        // switches made while a hook was installed, even if that hook's filters turn the event
        // away.
        if (!installed_hooks().empty()) ++delivered;
        switch_to(window);
    }
    delivering_posted_ = false;
    // Makes the descriptor readable again for switches posted during the delivery, even if a
    // handler has read the signal meanwhile.
    if (!posted_.empty()) {
        uint64_t one = 1;
        (void)!write(posted_events_fd(), &one, sizeof one);
    }
    return delivered;
}

int posted_events_fd() {
    // Opened once, at the first call. Being nonblocking, it lets take_posted_signal return at once
    // when nothing was posted.
    static int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

bool take_posted_signal() {
    uint64_t count = 0;
    int fd = posted_events_fd();
    // One read takes the whole count and resets it to zero, so three posts give a single true.
    return fd >= 0 && read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

void Desktop::raise_event(p::DWORD event, p::HWND window, std::optional<p::DWORD> from_process) {
    const Window *win = this->window(window);
    // With neither a process nor a known window the source is 0, which only hooks without a
    // process filter admit.
    p::DWORD source = from_process.value_or(win ? win->process_id : 0);
    p::DWORD thread = win ? win->thread_id : 0;
    const Window *host_window = this->window(host().main_window);
    p::DWORD host_thread = host_window ? host_window->thread_id : 0;
    // Advanced once per event, so every hook sees the same time; the first event has 100016.
    p::DWORD time = event_time_ += 16;

    // Hooks installed by now; each is looked up again before its turn, since
    // a handler may remove hooks or install new ones (which moves the vector).
    std::size_t installed = hooks_.size();
    for (std::size_t i = 0; i < installed; ++i) {
        // A copy, because the handler may grow hooks_ while it runs. Entries are marked removed
        // and not erased, so the index keeps naming the same hook.
        Hook hook = hooks_[i];
        if (hook.removed || event < hook.event_min || event > hook.event_max) continue;
        if (hook.process_id != 0 && hook.process_id != source) continue;
        if (hook.thread_id != 0 && hook.thread_id != thread) continue;
        if ((hook.flags & p::WINEVENT_SKIPOWNPROCESS) && source == kHostProcessId) continue;
        // The host's thread is that of its main window; an event without a known window has thread
        // 0 and is not skipped here.
        if ((hook.flags & kSkipOwnThread) && thread != 0 && thread == host_thread) continue;
        hook.handler(hook.handle, event, window, 0, 0, thread, time);
    }
}

std::vector<Hook> Desktop::installed_hooks() const {
    std::vector<Hook> out;
    for (auto &hook : hooks_)
        if (!hook.removed) out.push_back(hook);
    return out;
}

std::size_t Desktop::open_process_handles() const {
    std::size_t n = 0;
    // Closed handles keep their record, so they have to be left out of the count.
    for (auto &[h, rec] : process_handles_) n += rec.closed ? 0 : 1;
    return n;
}

std::vector<std::string> Desktop::unreleased() const {
    std::vector<std::string> out;
    for (auto &[h, rec] : process_handles_) {
        if (rec.closed) continue;
        auto it = processes_.find(rec.process_id);
        std::string image = it != processes_.end() ? vcpb::utf::to_utf8(it->second.image_path) : "?";
        out.push_back("process handle PROC" + std::to_string(rec.serial) + " of process " +
                      std::to_string(rec.process_id) + " (" + image + ") was never closed");
    }
    for (auto &hook : hooks_)
        if (!hook.removed)
            out.push_back("WinEvent hook HOOK" + std::to_string(hook.serial) + " (events " + hex(hook.event_min) +
                          " to " + hex(hook.event_max) + ") was never removed");
    return out;
}

std::string Desktop::window_name(p::HWND window) const {
    if (!window) return "null";
    if (const Window *win = this->window(window))
        return "HWND" + std::to_string(static_cast<std::size_t>(win - windows_.data()) + 1);
    return unknown("HWND", window);
}

std::string Desktop::hook_name(p::HWINEVENTHOOK hook) const {
    if (!hook) return "null";
    for (auto &h : hooks_)
        if (h.handle == hook) return "HOOK" + std::to_string(h.serial);
    return unknown("HOOK", hook);
}

std::string Desktop::process_handle_name(p::HANDLE handle) const {
    if (!handle) return "null";
    auto it = process_handles_.find(handle);
    if (it == process_handles_.end()) return unknown("H", handle);
    return "PROC" + std::to_string(it->second.serial);
}

p::HWINEVENTHOOK Desktop::install_hook(const Hook &hook) {
    Hook h = hook;
    // Serial, handle and removed are set here whatever the caller passed. Removed hooks stay in
    // the vector, so no serial or handle is given twice.
    h.serial = hooks_.size() + 1;
    h.handle = reinterpret_cast<p::HWINEVENTHOOK>(kHookBase + h.serial);
    h.removed = false;
    hooks_.push_back(h);
    return h.handle;
}

// Finds removed hooks too, so the caller must look at removed to tell a stale handle from a live
// one. The pointer is good until the next install_hook.
Hook *Desktop::find_hook(p::HWINEVENTHOOK handle) {
    for (auto &h : hooks_)
        if (h.handle == handle) return &h;
    return nullptr;
}

p::HANDLE Desktop::open_process_handle(p::DWORD process_id, p::DWORD access) {
    // Counts closed handles as well, so a closed handle's value never comes back: the first is
    // 0x70004, the second 0x70008.
    std::size_t serial = process_handles_.size() + 1;
    auto handle = reinterpret_cast<p::HANDLE>(kProcessHandleBase + 4 * serial);
    process_handles_[handle] = {process_id, access, false, serial};
    return handle;
}

Desktop::ProcessHandle *Desktop::find_process_handle(p::HANDLE handle) {
    auto it = process_handles_.find(handle);
    return it == process_handles_.end() ? nullptr : &it->second;
}

}  // namespace vcpb::sim
