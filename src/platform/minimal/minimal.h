// The minimal backend, a backend for measuring the library: every seam operation does the least
// that lets the library take its normal path, and nothing else. No call log,
// no handle bookkeeping, no formatted text and no heap use of its own beyond
// the one malloc block behind each AllocateMemory, so a benchmark or an
// instruction count sees the library's cost and not the backend's, and any
// other heap allocation made during an export is the library's.
//
// The world it offers: one display monitor "\\.\DISPLAY1" with one physical
// monitor, a table of 256 VCP values, a capabilities reply set by the caller,
// one foreground window whose process has the image path set by the caller,
// one display adapter with a display of the maker ("OVX"), and a display
// configuration in clone topology.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vcpb::minimal {

namespace p = platform;

struct Reading {
    p::DWORD minimum, current, maximum;
};

struct World {
    // The physical monitor.
    Reading vcp[256];
    Reading brightness, contrast, gain[3];
    std::string capabilities;  // sent with its terminator

    // The desktop.
    bool foreground_window = true;  // false: GetForegroundWindow finds none
    bool process_opens = true;      // false: OpenProcess fails
    p::WCHAR image_path[260];
    p::WINEVENTPROC handler = nullptr;  // the newest installed hook's
    unsigned hooks_installed = 0;
    unsigned open_process_handles = 0;

    // The heap behind AllocateMemory.
    std::size_t allocations = 0;
    std::size_t live_blocks = 0;
};

// The one world of the backend.
World &world();

// Back to the initial world: every VCP code answers 0 of maximum 100, the
// capabilities reply is short and lists the display mode, the foreground
// image is C:\Windows\explorer.exe, no hook, no callback handler.
void reset();

void set_capabilities(std::string text);
// Makes a reply of exactly `length` bytes with its terminator; the VCP
// section lists the display mode with a value list at its very end, so the
// search for it runs over the whole reply.
std::string capabilities_of_length(std::size_t length);
void set_foreground_image(std::u16string_view path);

// Delivers one WinEvent to the installed handler, as the platform does during
// the host's message retrieval. Does nothing when no hook is installed.
void deliver(p::DWORD event);

// The handles the backend gives.
p::HMONITOR display_monitor();
p::HANDLE physical_monitor();

}  // namespace vcpb::minimal
