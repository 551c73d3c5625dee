// Feature control on the selected monitor. Every call returns 0 (false) and
// touches neither the platform nor the caller's cells when no selection is
// in force.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vcpb::features {

namespace p = platform;

// 32-bit 0/1 results.
int32_t write_vcp(p::BYTE code, p::DWORD value);
int32_t write_brightness(p::DWORD value);
int32_t write_contrast(p::DWORD value);
int32_t write_gain(p::MC_GAIN_TYPE gain, p::DWORD value);

// Named readers: the platform writes the reading cells, which are then
// copied out whatever the result.
int32_t read_vcp_staged(p::BYTE code, p::DWORD *current, p::DWORD *maximum);
int32_t read_brightness_staged(p::DWORD *minimum, p::DWORD *current, p::DWORD *maximum);
int32_t read_contrast_staged(p::DWORD *minimum, p::DWORD *current, p::DWORD *maximum);
int32_t read_gain_staged(p::MC_GAIN_TYPE gain, p::DWORD *minimum, p::DWORD *current, p::DWORD *maximum);
// Generic reader: the platform writes the caller's cells directly.
int32_t read_vcp_direct(p::BYTE code, p::DWORD *current, p::DWORD *maximum);

// Whether the capabilities string lists the display-mode code with a value
// list after its "vcp" tag.
bool display_mode_in_capabilities();
// The search rule on its own, bounded by the buffer and its first null byte.
bool capabilities_rule(const char *reply, std::size_t length);
// The reply as text, up to its first null byte, into buffer (size bytes,
// null-terminated, cut to fit): its whole length, or -1 when there is no
// selection or no reply (include/vcpbridge_displays.h).
int32_t capabilities_text(char *buffer, int32_t size);

}  // namespace vcpb::features
