// Which output of the desktop shows the window in front, or holds the
// pointer, as the desktop itself tells it: for a brightness key that acts
// on "this" monitor (vcpctl step --target, the session service's
// MonitorAt). sway's IPC names the focused output; an X server's RandR
// gives the outputs' geometry, the active window's and the pointer's place,
// and the monitor's EDID on each output. KWin and GNOME Shell on Wayland
// say neither to a client outside them: asked there, the answer is nothing,
// with why.
//
// Each question is a connection of its own, made and closed within the
// call (a round trip or three); nothing is kept and no event is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vcpb::platform::linux_os {

struct Snapshot;

enum class Place { focused, pointer };

struct PlacedOutput {
    std::string name;           // the desktop's name for it: "DP-1", "HEADLESS-1", "screen"
    std::vector<uint8_t> edid;  // the monitor's EDID, where the desktop gives it (RandR)
    std::string source;         // "sway IPC", "X11 RandR"
};

// The output; nothing, with the reason in *why, when the desktop does not
// tell (or no desktop answers).
std::optional<PlacedOutput> output_at(Place place, std::string *why);

// The display of the snapshot (its device name, "card0-DP-1") that the
// output is: the one connector whose EDID the output gives, else the one
// whose name is the output's (without the card's "cardN-"; X drivers'
// "HDMI-1" for the kernel's "HDMI-A-1" too). Nothing when none or several
// are, with the reason in *why.
std::optional<std::string> display_of(const Snapshot &snapshot, const PlacedOutput &output, std::string *why);

}  // namespace vcpb::platform::linux_os
