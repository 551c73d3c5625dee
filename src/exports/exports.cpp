// The library's exports: each takes its arguments from the host, hands them
// to its subsystem and returns the subsystem's result. The list of names,
// conventions and result kinds is exports/export_list.h.
#include "vcpbridge.h"

#include "environment/environment.h"
#include "features/features.h"
#include "features/vcp_codes.h"
#include "monitor/selection.h"
#include "profiles/profile_table.h"
#include "profiles/watcher.h"

using namespace vcpb;
namespace p = vcpb::platform;

// The code parameter is one byte: only the low 8 bits reach the monitor.
static p::BYTE low_byte(vcpb_dword code) { return static_cast<p::BYTE>(code & 0xFF); }

extern "C" {

// ---- Monitor selection ----

bool VCPB_CDECL init_MCCS(int32_t monitor_index, const vcpb_wchar_t *device_name, int32_t choice_flag,
                          int32_t physical_index) {
    // Nothing is checked at this level, so monitor::select decides what counts as a valid index or
    // name. The feature calls need a selection in force: without one they return 0 and leave the
    // caller's cells alone. The result is a bool, while the features return 32-bit values, so a
    // host must not declare both alike.
    return monitor::select(monitor_index, device_name, choice_flag, physical_index);
}

// Destroys the selection's physical monitor handles, frees their array and forgets the found
// monitor. Setters and readers then return 0 until a new selection is made.
void VCPB_CDECL FreePhysicalMonitor(void) { monitor::release(); }

int32_t VCPB_CDECL Ovri_get_Monitor_index(void) { return monitor::monitor_index(); }

// ---- Feature setters ----

vcpb_result VCPB_CDECL Projector_SET_Brightness(vcpb_dword value) { return features::write_brightness(value); }
vcpb_result VCPB_CDECL Projector_SET_Contrast(vcpb_dword value) { return features::write_contrast(value); }
// The three gains share one function and differ only in the selector. Setter and reader of a
// channel must pass the same one, or a host sets one colour and reads back another.
vcpb_result VCPB_CDECL Projector_SET_Rgain(vcpb_dword value) { return features::write_gain(p::MC_RED_GAIN, value); }
vcpb_result VCPB_CDECL Projector_SET_Ggain(vcpb_dword value) { return features::write_gain(p::MC_GREEN_GAIN, value); }
vcpb_result VCPB_CDECL Projector_SET_Bgain(vcpb_dword value) { return features::write_gain(p::MC_BLUE_GAIN, value); }
// From here on each named setter fixes a code and shares write_vcp with Projector_SET_VCP_code.
// The value goes on unaltered and is not compared here with the maximum that the matching reader
// reports.
vcpb_result VCPB_CDECL Projector_SET_Saturation(vcpb_dword value) { return features::write_vcp(vcp::kSaturation, value); }
vcpb_result VCPB_CDECL Projector_SET_Sat_R(vcpb_dword value) { return features::write_vcp(vcp::kSaturationRed, value); }
vcpb_result VCPB_CDECL Projector_SET_Sat_G(vcpb_dword value) { return features::write_vcp(vcp::kSaturationGreen, value); }
vcpb_result VCPB_CDECL Projector_SET_Sat_B(vcpb_dword value) { return features::write_vcp(vcp::kSaturationBlue, value); }
vcpb_result VCPB_CDECL Projector_SET_Sat_C(vcpb_dword value) { return features::write_vcp(vcp::kSaturationCyan, value); }
vcpb_result VCPB_CDECL Projector_SET_Sat_Y(vcpb_dword value) { return features::write_vcp(vcp::kSaturationYellow, value); }
vcpb_result VCPB_CDECL Projector_SET_Sat_M(vcpb_dword value) { return features::write_vcp(vcp::kSaturationMagenta, value); }
vcpb_result VCPB_CDECL Projector_SET_Hue_R(vcpb_dword value) { return features::write_vcp(vcp::kHueRed, value); }
vcpb_result VCPB_CDECL Projector_SET_Hue_G(vcpb_dword value) { return features::write_vcp(vcp::kHueGreen, value); }
vcpb_result VCPB_CDECL Projector_SET_Hue_B(vcpb_dword value) { return features::write_vcp(vcp::kHueBlue, value); }
vcpb_result VCPB_CDECL Projector_SET_Hue_C(vcpb_dword value) { return features::write_vcp(vcp::kHueCyan, value); }
vcpb_result VCPB_CDECL Projector_SET_Hue_Y(vcpb_dword value) { return features::write_vcp(vcp::kHueYellow, value); }
vcpb_result VCPB_CDECL Projector_SET_Hue_M(vcpb_dword value) { return features::write_vcp(vcp::kHueMagenta, value); }
vcpb_result VCPB_CDECL Projector_SET_SPK_Volume(vcpb_dword value) { return features::write_vcp(vcp::kSpeakerVolume, value); }
// Set here, SET above: hosts look exports up by exact, case-sensitive name, so making the spelling
// uniform would break them.
vcpb_result VCPB_CDECL Projector_Set_PowerModeControl(vcpb_dword value) { return features::write_vcp(vcp::kPowerMode, value); }
vcpb_result VCPB_CDECL Projector_Set_DisplayMode(vcpb_dword value) { return features::write_vcp(vcp::kDisplayMode, value); }
vcpb_result VCPB_CDECL Projector_Set_Ambitrack(vcpb_dword value) { return features::write_vcp(vcp::kAmbitrack, value); }
vcpb_result VCPB_CDECL Projector_Set_Nightveil(vcpb_dword value) { return features::write_vcp(vcp::kNightveil, value); }
vcpb_result VCPB_CDECL Projector_Set_ColorProfile(vcpb_dword value) { return features::write_vcp(vcp::kColorProfile, value); }
vcpb_result VCPB_CDECL Projector_Set_Gamma(vcpb_dword value) { return features::write_vcp(vcp::kGamma, value); }
vcpb_result VCPB_CDECL Projector_Set_ECO(vcpb_dword value) { return features::write_vcp(vcp::kEconomy, value); }
vcpb_result VCPB_CDECL Projector_Set_3D_function(vcpb_dword value) { return features::write_vcp(vcp::k3DFunction, value); }
vcpb_result VCPB_CDECL Projector_Set_3D_format(vcpb_dword value) { return features::write_vcp(vcp::k3DFormat, value); }
vcpb_result VCPB_CDECL Projector_Set_Source_input(vcpb_dword value) { return features::write_vcp(vcp::kInputSource, value); }
// Always writes 1: the library neither reads nor remembers the 3D invert state.
vcpb_result VCPB_CDECL Projector_Set_3D_Invert(void) { return features::write_vcp(vcp::k3DInvert, 1); }
// Only the code is narrowed, not the value. A code above 0xFF is wrapped, not rejected: 0x110 &
// 0xFF is 0x10, so 0x110 and 0x10 write the same feature.
vcpb_result VCPB_CDECL Projector_SET_VCP_code(vcpb_dword code, vcpb_dword value) {
    return features::write_vcp(low_byte(code), value);
}

// ---- Feature readers and support queries ----

vcpb_result VCPB_CDECL Projector_GET_Brightness(vcpb_dword *minimum, vcpb_dword *current, vcpb_dword *maximum) {
    // A staged read fills separate reading cells and then copies them to the caller's pointers
    // even when the read failed. With a selection in force the caller's cells may therefore change
    // on a result of 0, so a host has to test the result before using them.
    return features::read_brightness_staged(minimum, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Contrast(vcpb_dword *minimum, vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_contrast_staged(minimum, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Rgain(vcpb_dword *minimum, vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_gain_staged(p::MC_RED_GAIN, minimum, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Ggain(vcpb_dword *minimum, vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_gain_staged(p::MC_GREEN_GAIN, minimum, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Bgain(vcpb_dword *minimum, vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_gain_staged(p::MC_BLUE_GAIN, minimum, current, maximum);
}
// Reads by VCP code give a current value and a maximum but no minimum, unlike brightness, contrast
// and the gains. Both pointers have the same type, so swapping them would still compile.
vcpb_result VCPB_CDECL Projector_GET_Saturation(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kSaturation, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_SPK_Volume(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kSpeakerVolume, current, maximum);
}
// The saturation and hue readers differ only in their constant, which must be the one used by the
// setter with the same suffix. A copying slip compiles and shows only as a setter and reader that
// disagree.
vcpb_result VCPB_CDECL Projector_GET_Sat_R(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kSaturationRed, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Sat_G(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kSaturationGreen, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Sat_B(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kSaturationBlue, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Sat_C(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kSaturationCyan, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Sat_Y(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kSaturationYellow, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Sat_M(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kSaturationMagenta, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Hue_R(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kHueRed, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Hue_G(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kHueGreen, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Hue_B(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kHueBlue, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Hue_C(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kHueCyan, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Hue_Y(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kHueYellow, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Hue_M(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kHueMagenta, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_PowerMode(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kPowerMode, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_DisplayMode(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kDisplayMode, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Ambitrack(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kAmbitrack, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Nightveil(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kNightveil, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_ColorProfile(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kColorProfile, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_Gamma(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kGamma, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_ECO(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kEconomy, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_3D_function(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::k3DFunction, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_3D_format(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::k3DFormat, current, maximum);
}
// The setter sends a constant 1 and cannot tell which state resulted, so a host that needs the
// state asks the monitor here.
vcpb_result VCPB_CDECL Projector_GET_3D_Invert(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::k3DInvert, current, maximum);
}
vcpb_result VCPB_CDECL Projector_GET_SourceInput(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kInputSource, current, maximum);
}
// This and the queries after it are plain staged reads of codes that have no named setter. The
// result says only whether the read worked. The monitor's answer is in the two cells, so a result
// of 1 must not be taken as a yes.
vcpb_result VCPB_CDECL Projector_Query_SupportDisplayMode(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kSupportDisplayMode, current, maximum);
}
vcpb_result VCPB_CDECL Projector_Query_SupportGamma(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kSupportGamma, current, maximum);
}
vcpb_result VCPB_CDECL Projector_Query_Support3D_Function(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kSupport3DFunction, current, maximum);
}
vcpb_result VCPB_CDECL Projector_Query_SupportInputSource(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kSupportInputSource, current, maximum);
}
// Asks the selected monitor and so needs a selection, whereas ovri_query_projector_model_name
// looks through the attached displays and works without one.
vcpb_result VCPB_CDECL Projector_Query_Is_Projector_model(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kIsProjectorModel, current, maximum);
}
vcpb_result VCPB_CDECL Projector_Query_Support_Lowdraw(vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_staged(vcp::kSupportLowdraw, current, maximum);
}

vcpb_result VCPB_CDECL Projector_Get_VCP_code(vcpb_dword code, vcpb_dword *current, vcpb_dword *maximum) {
    return features::read_vcp_direct(low_byte(code), current, maximum);
}
#if !defined(_WIN32)
// One entry point under two names; the Windows .def file makes the alias there.
vcpb_result VCPB_CDECL Projector_Get_VCP_code_BCB(vcpb_dword code, vcpb_dword *current, vcpb_dword *maximum)
    __attribute__((alias("Projector_Get_VCP_code")));
#endif

// ---- Capabilities ----

bool VCPB_CDECL Projector_Get_VCP_Support_List(void) { return features::display_mode_in_capabilities(); }

// ---- Application profile table ----

void VCPB_CDECL init_AppSync(void) { profiles::empty_table(); }
bool VCPB_CDECL ovri_set_app_string(const vcpb_wchar_t *name, vcpb_dword mode, int32_t keep_flag) {
    return profiles::set_app(name, mode, keep_flag);
}
// The name is the only way for a host to point at an entry, as the exports offer no entry number
// or handle.
bool VCPB_CDECL ovri_delete_AppfromList(const vcpb_wchar_t *name) { return profiles::delete_app(name); }
void VCPB_CDECL print_App_list(void) {}

// ---- Foreground watcher ----

bool VCPB_CDECL ovri_init_windows_evenet_hook(vcpb_dword default_display_mode) {
    // The hook stays in the library's state until ovri_unhook_windows_event or a change of
    // platform removes it. The odd spelling is part of the exported name that hosts bind to.
    return profiles::install_watcher(default_display_mode);
}
int32_t VCPB_CDECL ovri_unhook_windows_event(void) { return profiles::remove_watcher(); }
// This export and the next are stdcall, the others cdecl. On 32-bit Windows a stdcall function
// clears its own arguments from the stack, so a host that declares the wrong convention unbalances
// it.
void VCPB_STDCALL PJT_SetCallback(vcpb_app_name_callback callback) { profiles::set_callback(callback); }
// Takes no callback in spite of its name: PJT_SetCallback stores the pointer, and this call asks
// for a report of the foreground name.
int32_t VCPB_STDCALL PJT_SetAppNameCallback(void) { return profiles::report_foreground_name(); }

// ---- Display environment ----

bool VCPB_CDECL ovri_query_projector_model_name(void) { return environment::maker_display_attached(); }
// Returns no configuration, only whether the topology is clone. False also covers a failed query
// or allocation, so it does not prove that the displays are not cloned.
bool VCPB_CDECL GetCurrentDisplayConfig(void) { return environment::clone_topology(); }

}  // extern "C"
