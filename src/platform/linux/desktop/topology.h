// The display topology of the Linux desktop in the terms of the Windows
// display configuration database: which outputs are lit, and whether they
// show one picture (clone) or several (extend).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vcpb::platform::linux_os {

struct OutputState {
    std::string name;       // as the source names it: "eDP-1", "HDMI-A-1", "DP-2", "screen"
    uint32_t id = 0;        // the source's own id for it: the RandR output, the DRM connector
    bool internal = false;  // a laptop's own panel: eDP, LVDS or DSI
    // Connected (or of unknown state) and scanned out by a CRTC with a mode.
    bool active = false;
    uint32_t crtc = 0;
    // What the CRTC scans out: the source (the X screen is one source, 0;
    // under DRM, the framebuffer), and the origin within it.
    uint32_t source = 0;
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
};

enum class Topology { none, internal, external, clone, extend };

struct TopologySummary {
    Topology topology = Topology::none;
    uint32_t active_outputs = 0;
    uint32_t pictures = 0;  // distinct pictures among them
};

// - No active output: none (no answer).
// - One: internal for the laptop's own panel, else external.
// - Two or more: clone when they show one picture, extend otherwise. Two
//   outputs show one picture when one CRTC drives both, or when their CRTCs
//   scan out the same source from the same origin: `xrandr --same-as` gives
//   each output its own CRTC (most hardware cannot drive two connectors from
//   one), and a projector of lower resolution then shows the top-left part
//   of the panel's picture. A mixture (two cloned, a third beside them) is
//   extend: the desktop is more than one picture.
TopologySummary decide_topology(const std::vector<OutputState> &outputs);

// A connector name of the laptop's own panel ("eDP-1", "eDP1", "LVDS-1",
// "DSI-1"), as X drivers name outputs.
bool internal_panel_name(const std::string &name);

// The outputs as the X server's RandR (1.3 or later) has them, or absent,
// with the reason in *why, when there is no X server or no RandR.
std::optional<std::vector<OutputState>> randr_outputs(std::string *why);
// The outputs of every DRM card that can be opened (/dev/dri/card*), or
// absent, with the reason, when none can be read.
std::optional<std::vector<OutputState>> drm_outputs(std::string *why);

// RandR when an X server is there, else DRM; absent when neither answers.
std::optional<std::vector<OutputState>> current_outputs(std::string *why);

}  // namespace vcpb::platform::linux_os
