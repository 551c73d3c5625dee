// The simulated backend's foreground watcher and processes, on the active
// world's desktop (desktop.h).
#include "common/utf.h"
#include "platform/simulated/backend.h"

namespace vcpb::platform::simulated {

namespace {

constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_NAME_NATIVE = 0x1;

bool is_separator(WCHAR c) { return c == u'\\' || c == u'/'; }

}  // namespace

HWINEVENTHOOK SetWinEventHook(DWORD event_min, DWORD event_max, HMODULE module, WINEVENTPROC handler,
                              DWORD process_id, DWORD thread_id, DWORD flags) {
    auto &world = w();
    world.record("SetWinEventHook", "SetWinEventHook(" + hex(event_min) + ", " + hex(event_max) + ", " +
                                        (module ? "module" : "null") + ", " + (handler ? "handler" : "null") + ", " +
                                        num(process_id) + ", " + num(thread_id) + ", " + hex(flags) + ")");
    auto fault = world.take_fault("SetWinEventHook");
    // A null handler or a reversed event range fails even without a fault. Nothing is installed on
    // this path, so the caller has no hook to remove.
    if (fault == Fault::fails || !handler || event_min > event_max) return nullptr;
    sim::Hook hook;
    hook.event_min = event_min;
    hook.event_max = event_max;
    hook.module = module;
    hook.handler = handler;
    hook.process_id = process_id;
    hook.thread_id = thread_id;
    hook.flags = flags;
    return desk().install_hook(hook);
}

BOOL UnhookWinEvent(HWINEVENTHOOK hook) {
    auto &world = w();
    std::string call = "UnhookWinEvent(" + desk().hook_name(hook) + ")";
    auto fault = world.enter("UnhookWinEvent", call);
    // A null hook fails without a violation, but the call is already logged and has used up one
    // planned fault.
    if (!hook) return 0;
    sim::Hook *h = desk().find_hook(hook);
    if (!h) {
        world.violation(call + ": hook was never given");
        return 0;
    }
    // Removed hooks keep their record, which is how a second removal is told apart from a hook
    // that was never given.
    if (h->removed) {
        world.violation(call + ": hook " + desk().hook_name(hook) + " was already removed");
        return 0;
    }
    if (result(fault, true) == 0) return 0;  // refused: the hook stays installed
    h->removed = true;
    return result(fault, true);
}

HWND GetForegroundWindow() {
    w().record("GetForegroundWindow", "GetForegroundWindow()");
    return desk().foreground();
}

DWORD GetWindowThreadProcessId(HWND window, DWORD *process_id) {
    auto &world = w();
    world.record("GetWindowThreadProcessId", "GetWindowThreadProcessId(" + desk().window_name(window) + ", " +
                                                 (process_id ? "pid" : "null") + ")");
    auto fault = world.take_fault("GetWindowThreadProcessId");
    const sim::Window *win = desk().window(window);
    // Here the caller's process id stays untouched, both for an unknown window and for a plain
    // failure.
    if (!win || fault == Fault::fails) return 0;
    if (process_id) *process_id = win->process_id;
    // In the fails_after_writing case the process id has been written although the result is 0, so
    // a caller has to judge by the result and not by the id.
    return fault == Fault::fails_after_writing ? 0 : win->thread_id;
}

HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id) {
    auto &world = w();
    world.record("OpenProcess", "OpenProcess(" + hex(access) + ", " + std::to_string(inherit) + ", " +
                                    num(process_id) + ")");
    auto fault = world.take_fault("OpenProcess");
    // The two failure faults act alike because this operation has no output parameter to write.
    // Process id 0 is refused before any lookup.
    if (fault == Fault::fails || fault == Fault::fails_after_writing || process_id == 0) return nullptr;
    auto &d = desk();
    sim::Process *proc = d.find_process(process_id);
    if (!proc || !proc->openable) return nullptr;
    return d.open_process_handle(process_id, access);
}

// The handle is checked before the other arguments, so a closed or unknown handle is reported as a
// violation even when the buffer is null or a failure was injected. Failures of the query itself
// return 0 and record nothing.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, WCHAR *buffer, DWORD *size) {
    auto &world = w();
    auto &d = desk();
    std::string call = "QueryFullProcessImageNameW(" + d.process_handle_name(process) + ", " + hex(flags) + ", " +
                       (buffer ? "buffer" : "null") + ", size=" + (size ? num(*size) : "null") + ")";
    auto fault = world.enter("QueryFullProcessImageNameW", call);
    auto *rec = d.find_process_handle(process);
    if (!rec) {
        world.violation(call + ": handle was never given");
        return 0;
    }
    if (rec->closed) {
        world.violation(call + ": handle " + d.process_handle_name(process) + " was already closed");
        return 0;
    }
    if (!buffer || !size || fault == Fault::fails) return 0;
    // Either access right is enough: a handle opened with 0x1000 alone passes, one opened with
    // neither bit is refused.
    if (!(rec->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))) return 0;
    sim::Process &proc = d.process(rec->process_id);
    if (proc.image_query_fails) {
        // The whole buffer is filled, with no terminator and the size unchanged, so a caller that
        // uses the text despite the failure gets visible rubbish.
        for (DWORD i = 0; i < *size; ++i) buffer[i] = u'?';
        return 0;
    }
    std::u16string path = proc.image_path;
    // In the native form the two-unit drive prefix gives way to a device name: C:\app.exe becomes
    // \Device\HarddiskVolume1\app.exe. A path without a drive letter and colon stays as it is.
    if ((flags & PROCESS_NAME_NATIVE) && path.size() >= 2 && path[1] == u':')
        path = u"\\Device\\HarddiskVolume1" + path.substr(2);
    // On entry the size is the buffer's capacity in units, terminator included; on success it
    // becomes the length without it. A 10-unit path therefore needs a size of at least 11 and
    // reports 10. A smaller buffer is left unwritten.
    if (path.size() + 1 > *size) return 0;
    for (std::size_t i = 0; i < path.size(); ++i) buffer[i] = path[i];
    buffer[path.size()] = 0;
    if (fault == Fault::fails_after_writing) return 0;  // the buffer written, the size not
    *size = static_cast<DWORD>(path.size());
    return result(fault, true);
}

WCHAR *PathFindFileNameW(const WCHAR *path) {
    w().record("PathFindFileNameW", "PathFindFileNameW(" + (path ? "\"" + vcpb::utf::to_utf8(path) + "\"" : "null") + ")");
    if (!path) return nullptr;
    const WCHAR *last = path;
    for (const WCHAR *c = path; *c; ++c)
        if ((is_separator(*c) || *c == u':') && c[1] != 0 && !is_separator(c[1])) last = c + 1;
    return const_cast<WCHAR *>(last);
}

BOOL CloseHandle(HANDLE handle) {
    auto &world = w();
    auto &d = desk();
    std::string call = "CloseHandle(" + d.process_handle_name(handle) + ")";
    // The call is only recorded, with no fault taken, as CloseHandle is not an injectable
    // operation.
    world.record("CloseHandle", call);
    auto *rec = d.find_process_handle(handle);
    if (!rec) {
        world.violation(call + ": closes a handle that was never given");
        return 0;
    }
    if (rec->closed) {
        world.violation(call + ": closes " + d.process_handle_name(handle) + " a second time");
        return 0;
    }
    // The record is marked and kept, so that a later use or second close can be recognised.
    rec->closed = true;
    return 1;
}

}  // namespace vcpb::platform::simulated
