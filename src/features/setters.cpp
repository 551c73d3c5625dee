#include "features/features.h"
#include "monitor/selection.h"

namespace vcpb::features {

namespace {
int32_t zero_one(p::BOOL result) { return result != 0 ? 1 : 0; }
}  // namespace

int32_t write_vcp(p::BYTE code, p::DWORD value) {
    p::HANDLE h = monitor::selected_monitor();
    return h ? zero_one(p::SetVCPFeature(h, code, value)) : 0;
}

int32_t write_brightness(p::DWORD value) {
    p::HANDLE h = monitor::selected_monitor();
    return h ? zero_one(p::SetMonitorBrightness(h, value)) : 0;
}

int32_t write_contrast(p::DWORD value) {
    p::HANDLE h = monitor::selected_monitor();
    return h ? zero_one(p::SetMonitorContrast(h, value)) : 0;
}

int32_t write_gain(p::MC_GAIN_TYPE gain, p::DWORD value) {
    p::HANDLE h = monitor::selected_monitor();
    return h ? zero_one(p::SetMonitorRedGreenOrBlueGain(h, gain, value)) : 0;
}

}  // namespace vcpb::features
