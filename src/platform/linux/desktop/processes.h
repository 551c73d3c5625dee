// Processes as the foreground watcher sees them: a handle that stays bound
// to one process, its executable image path, and the file-name part of a
// path.
//
// A handle is an open /proc/PID directory. The kernel ties that descriptor
// to the process that had the id when it was opened: once the process has
// exited, everything read through it fails, even after the id has been
// given to a new process. So a handle never describes a process other than
// the one it was opened on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace vcpb::platform::linux_os {

// An O_PATH descriptor of /proc/PID (close-on-exec), or -1 when there is no
// such process. Id 0 is refused.
int pin_process(uint32_t process_id);

// A handle on a pinned process; the handle owns the descriptor from then on
// (it is closed on failure too). Null when no handle can be had.
HANDLE adopt_process_handle(int pin, DWORD access);
// A handle on an application known only by its executable's name or path
// (a desktop that names no process): it reports that image and nothing else.
HANDLE adopt_named_application(const std::string &image, DWORD access);
// The descriptor behind a handle this unit gave and has not closed, or -1
// (a named application's handle has none).
int process_handle_pin(HANDLE handle, DWORD *access = nullptr);
// The image path of a handle this unit gave: the pinned process's (see
// image_path()) or the named application's; false as image_path() is, and
// for a handle never given or already closed.
bool handle_image_path(HANDLE handle, DWORD *access, std::string &path);
// Closes a handle; false for one never given or already closed.
bool close_process_handle(HANDLE handle);
// Open handles, for tests that look for leaks.
std::size_t open_process_handles();

// The executable image path of a pinned process: /proc/PID/exe, with the
// kernel's " (deleted)" mark removed when the file was indeed unlinked (an
// upgraded program keeps its name). False when the process has exited, has
// no image (a kernel thread) or may not be looked at.
bool image_path(int pin, std::string &path);

// The file name after the last '/' that is followed by one; the path itself
// when there is none. Backslashes and colons are ordinary characters here.
const WCHAR *file_name_of(const WCHAR *path);

}  // namespace vcpb::platform::linux_os
