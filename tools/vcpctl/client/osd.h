// The on-screen level after a key press (vcpctl step): the desktop's own
// where it has one, else a desktop notification that replaces itself.
// Tried in order, on the session bus, each at most once:
// - GNOME Shell: our extension's ShowOSD (org.vcpbridge.Shell on its object
//   in the Shell), which shows the Shell's own level on that monitor;
// - KDE Plasma: org.kde.osdService (its brightness or volume level, or a
//   text for the other features);
// - swayosd, when its server is on the bus: swayosd-client with a custom
//   progress;
// - org.freedesktop.Notifications: a notification with the level as its
//   "value" hint, replacing the last one of ours, whose id is kept in
//   $XDG_RUNTIME_DIR/vcpbridge/osd-notification (a private file).
#pragma once

#include <string>

#include "client/bus.h"

namespace vcpctl::client {

struct Level {
    std::string feature;    // "brightness"
    uint8_t code = 0x10;    // its VCP code: which icon, which of the desktop's levels
    unsigned percent = 0;   // 0..100
    std::string monitor;    // who it is, for people: "QVB27"
    std::string connector;  // where to show it: "card0-DP-1"; empty: every monitor
};

// Which was shown: "GNOME Shell", "KDE", "swayosd", "notification"; empty
// when the session has none of them (or none answered).
std::string show_level(Bus &bus, const Level &level);

}  // namespace vcpctl::client
