#include "features/features.h"
#include "frame/state.h"
#include "monitor/selection.h"

namespace vcpb::features {

namespace {

int32_t zero_one(p::BOOL result) { return result != 0 ? 1 : 0; }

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
    return copy_two(p::GetVCPFeatureAndVCPFeatureReply(h, code, nullptr, &s.reading_current, &s.reading_maximum),
                    current, maximum);
}

int32_t read_brightness_staged(p::DWORD *minimum, p::DWORD *current, p::DWORD *maximum) {
    p::HANDLE h = monitor::selected_monitor();
    if (!h) return 0;
    auto &s = state();
    return copy_three(p::GetMonitorBrightness(h, &s.reading_minimum, &s.reading_current, &s.reading_maximum),
                      minimum, current, maximum);
}

int32_t read_contrast_staged(p::DWORD *minimum, p::DWORD *current, p::DWORD *maximum) {
    p::HANDLE h = monitor::selected_monitor();
    if (!h) return 0;
    auto &s = state();
    return copy_three(p::GetMonitorContrast(h, &s.reading_minimum, &s.reading_current, &s.reading_maximum),
                      minimum, current, maximum);
}

int32_t read_gain_staged(p::MC_GAIN_TYPE gain, p::DWORD *minimum, p::DWORD *current, p::DWORD *maximum) {
    p::HANDLE h = monitor::selected_monitor();
    if (!h) return 0;
    auto &s = state();
    return copy_three(
        p::GetMonitorRedGreenOrBlueGain(h, gain, &s.reading_minimum, &s.reading_current, &s.reading_maximum), minimum,
        current, maximum);
}

int32_t read_vcp_direct(p::BYTE code, p::DWORD *current, p::DWORD *maximum) {
    p::HANDLE h = monitor::selected_monitor();
    return h ? zero_one(p::GetVCPFeatureAndVCPFeatureReply(h, code, nullptr, current, maximum)) : 0;
}

}  // namespace vcpb::features
