/*
 * Reads a control's values from the selected monitor through the platform in force, and returns 0
 * without touching the caller's outputs when no selection is in force. The staged readers let the
 * platform write into the reading cells of the shared state and then copy those out, so a later
 * staged read overwrites the cells. The direct reader passes the caller's pointers on and leaves
 * the cells alone.
 */
#include "features/features.h"
#include "monitor/selection.h"
#include "state.h"
#include "support.h"

namespace vcpb::features {

namespace {

// The cells are copied out also after a failure: the caller then sees what
// the last read that filled them left there.
int32_t copy_two(p::BOOL result, p::DWORD *current, p::DWORD *maximum) {
    *current = state().reading_current;
    *maximum = state().reading_maximum;
    return zero_one(result);
}

int32_t copy_three(p::BOOL result, p::DWORD *minimum, p::DWORD *current, p::DWORD *maximum) {
    *minimum = state().reading_minimum;
    return copy_two(result, current, maximum);
}

}  // namespace

int32_t read_vcp_staged(p::BYTE code, p::DWORD *current, p::DWORD *maximum) {
    p::HANDLE h = monitor::selected_monitor();
    if (!h) return 0;
    auto &s = state();
    // The platform call is an argument, so it has run before copy_two reads the cells. The minimum
    // cell is not passed and keeps what an earlier read left there.
    return copy_two(p::in_force().GetVCPFeatureAndVCPFeatureReply(h, code, nullptr, &s.reading_current, &s.reading_maximum),
                    current, maximum);
}

int32_t read_brightness_staged(p::DWORD *minimum, p::DWORD *current, p::DWORD *maximum) {
    p::HANDLE h = monitor::selected_monitor();
    if (!h) return 0;
    auto &s = state();
    return copy_three(p::in_force().GetMonitorBrightness(h, &s.reading_minimum, &s.reading_current, &s.reading_maximum),
                      minimum, current, maximum);
}

int32_t read_contrast_staged(p::DWORD *minimum, p::DWORD *current, p::DWORD *maximum) {
    p::HANDLE h = monitor::selected_monitor();
    if (!h) return 0;
    auto &s = state();
    return copy_three(p::in_force().GetMonitorContrast(h, &s.reading_minimum, &s.reading_current, &s.reading_maximum),
                      minimum, current, maximum);
}

int32_t read_gain_staged(p::MC_GAIN_TYPE gain, p::DWORD *minimum, p::DWORD *current, p::DWORD *maximum) {
    p::HANDLE h = monitor::selected_monitor();
    if (!h) return 0;
    auto &s = state();
    return copy_three(
        p::in_force().GetMonitorRedGreenOrBlueGain(h, gain, &s.reading_minimum, &s.reading_current, &s.reading_maximum), minimum,
        current, maximum);
}

// On failure the outputs hold whatever the platform left in them, not a copy of an earlier
// reading.
int32_t read_vcp_direct(p::BYTE code, p::DWORD *current, p::DWORD *maximum) {
    p::HANDLE h = monitor::selected_monitor();
    return h ? zero_one(p::in_force().GetVCPFeatureAndVCPFeatureReply(h, code, nullptr, current, maximum)) : 0;
}

}  // namespace vcpb::features
