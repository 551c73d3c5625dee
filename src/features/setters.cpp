/*
 * Sends one value to the selected monitor through the platform in force. The handle is fetched
 * anew on each call; without one the result is 0 and the platform is not called. Values are passed
 * on without a range check here.
 */
#include "features/features.h"
#include "monitor/selection.h"
#include "support.h"

namespace vcpb::features {

int32_t write_vcp(p::BYTE code, p::DWORD value) {
    p::HANDLE h = monitor::selected_monitor();
    return h ? zero_one(p::in_force().SetVCPFeature(h, code, value)) : 0;
}

int32_t write_brightness(p::DWORD value) {
    p::HANDLE h = monitor::selected_monitor();
    return h ? zero_one(p::in_force().SetMonitorBrightness(h, value)) : 0;
}

int32_t write_contrast(p::DWORD value) {
    p::HANDLE h = monitor::selected_monitor();
    return h ? zero_one(p::in_force().SetMonitorContrast(h, value)) : 0;
}

int32_t write_gain(p::MC_GAIN_TYPE gain, p::DWORD value) {
    p::HANDLE h = monitor::selected_monitor();
    return h ? zero_one(p::in_force().SetMonitorRedGreenOrBlueGain(h, gain, value)) : 0;
}

}  // namespace vcpb::features
