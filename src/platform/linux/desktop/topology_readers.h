// The two readers of topology.h, on a library table given by the caller, so
// that tests can hand them fakes at the level of the X replies and libdrm's
// records.
#pragma once

#include <vector>

#include "platform/linux/os/libraries.h"
#include "platform/linux/desktop/topology.h"

namespace vcpb::platform::linux_os {

// The outputs of every screen of a connection; absent when RandR is older
// than 1.3 (whose GetScreenResourcesCurrent reads the configuration without
// probing the connectors, which would stall for each one's EDID) or a
// request fails.
std::optional<std::vector<OutputState>> randr_connection_outputs(const Xcb &x, xcb_connection_t *c);

// The outputs of one DRM card: connector -> encoder -> CRTC. Absent when
// the card has no mode-setting resources (a render-only device).
std::optional<std::vector<OutputState>> drm_card_outputs(const Drm &drm, int fd);

}  // namespace vcpb::platform::linux_os
