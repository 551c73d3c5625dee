/*
 * vcpbridge: control a monitor or projector over DDC/CI from a host application.
 *
 * Flat C interface; no object, handle or context crosses it. All state lives
 * in one process-wide record inside the library, so every export is meant to
 * run on one thread: the thread that installs the foreground watcher.
 *
 * Result kinds:
 *   vcpb_result  32-bit, exactly 0 (failure) or 1 (success).
 *   bool         one-byte boolean; on Windows only AL is defined, so a host
 *                declares and reads it as a one-byte boolean, never as a
 *                32-bit integer.
 *   int32_t      a full 32-bit value.
 *
 * Calling conventions: every export is VCPB_CDECL (caller cleans the stack)
 * except PJT_SetCallback and PJT_SetAppNameCallback, which are VCPB_STDCALL
 * (callee cleans). On Windows those two are exported under their 32-bit
 * decorated names "_PJT_SetCallback@4" and "_PJT_SetAppNameCallback@0", in
 * the 64-bit DLL too (x64 has one calling convention, so there both macros
 * are empty, and only the export names keep the decoration); elsewhere both
 * macros are empty and the two are exported as "PJT_SetCallback" and
 * "PJT_SetAppNameCallback".
 *
 * Text is null-terminated UTF-16 (vcpb_wchar_t): wchar_t on Windows,
 * char16_t elsewhere, so u"..." literals work off Windows.
 */
#ifndef VCPBRIDGE_H
#define VCPBRIDGE_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define VCPB_CDECL __cdecl
#define VCPB_STDCALL __stdcall
#else
#define VCPB_CDECL
#define VCPB_STDCALL
#endif

#if defined(_WIN32)
#define VCPB_API
#elif defined(VCPB_BUILDING_LIBRARY)
#define VCPB_API __attribute__((visibility("default")))
#else
#define VCPB_API
#endif

#if defined(_WIN32)
#include <stddef.h>
typedef wchar_t vcpb_wchar_t;
/* DWORD-compatible, so a Windows host can pass the address of a DWORD. */
typedef unsigned long vcpb_dword;
#else
#ifndef __cplusplus
#include <uchar.h>
#endif
typedef char16_t vcpb_wchar_t;
typedef uint32_t vcpb_dword;
#endif

/* 32-bit result that is exactly 0 or 1. */
typedef int32_t vcpb_result;

/* The application-name callback: receives the foreground application's
 * executable file name (or a null pointer when none has been identified); the
 * pointer is valid only during the call. Its result is ignored by the
 * watcher and returned unchanged by PJT_SetAppNameCallback. */
typedef int32_t(VCPB_STDCALL *vcpb_app_name_callback)(const vcpb_wchar_t *name);

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Monitor selection ------------------------------------------------ */

/* Selects the display whose GDI device name (e.g. "\\.\DISPLAY1") is
 * device_name. A negative monitor_index is refused and changes nothing.
 * With choice_flag == 1 and several physical monitors behind the display,
 * physical_index picks one of them (an index outside the list picks the
 * first). True when the physical monitors were obtained. */
VCPB_API bool VCPB_CDECL init_MCCS(int32_t monitor_index, const vcpb_wchar_t *device_name,
                                   int32_t choice_flag, int32_t physical_index);
/* Releases the selection: destroys the physical monitor handles. */
VCPB_API void VCPB_CDECL FreePhysicalMonitor(void);
/* The monitor_index of the last init_MCCS with a non-negative index; -1 before. */
VCPB_API int32_t VCPB_CDECL Ovri_get_Monitor_index(void);

/* ---- Feature setters: value goes to the selected monitor unchanged ----- */
/* Every feature call returns 0 when no selection is in force. */

VCPB_API vcpb_result VCPB_CDECL Projector_SET_Brightness(vcpb_dword value);
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Contrast(vcpb_dword value);
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Rgain(vcpb_dword value);
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Ggain(vcpb_dword value);
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Bgain(vcpb_dword value);
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Saturation(vcpb_dword value);   /* VCP 0x8A */
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Sat_R(vcpb_dword value);        /* VCP 0x59 */
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Sat_G(vcpb_dword value);        /* VCP 0x5B */
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Sat_B(vcpb_dword value);        /* VCP 0x5D */
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Sat_C(vcpb_dword value);        /* VCP 0x5C */
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Sat_Y(vcpb_dword value);        /* VCP 0x5A */
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Sat_M(vcpb_dword value);        /* VCP 0x5E */
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Hue_R(vcpb_dword value);        /* VCP 0x9B */
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Hue_G(vcpb_dword value);        /* VCP 0x9D */
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Hue_B(vcpb_dword value);        /* VCP 0x9F */
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Hue_C(vcpb_dword value);        /* VCP 0x9E */
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Hue_Y(vcpb_dword value);        /* VCP 0x9C */
VCPB_API vcpb_result VCPB_CDECL Projector_SET_Hue_M(vcpb_dword value);        /* VCP 0xA0 */
VCPB_API vcpb_result VCPB_CDECL Projector_SET_SPK_Volume(vcpb_dword value);   /* VCP 0x62 */
VCPB_API vcpb_result VCPB_CDECL Projector_Set_PowerModeControl(vcpb_dword value); /* VCP 0xD6 */
VCPB_API vcpb_result VCPB_CDECL Projector_Set_DisplayMode(vcpb_dword value);  /* VCP 0xE0 */
VCPB_API vcpb_result VCPB_CDECL Projector_Set_Ambitrack(vcpb_dword value);    /* VCP 0xE1 */
VCPB_API vcpb_result VCPB_CDECL Projector_Set_Nightveil(vcpb_dword value);    /* VCP 0xE2 */
VCPB_API vcpb_result VCPB_CDECL Projector_Set_ColorProfile(vcpb_dword value); /* VCP 0xE3 */
VCPB_API vcpb_result VCPB_CDECL Projector_Set_Gamma(vcpb_dword value);        /* VCP 0xE4 */
VCPB_API vcpb_result VCPB_CDECL Projector_Set_ECO(vcpb_dword value);          /* VCP 0xE5 */
VCPB_API vcpb_result VCPB_CDECL Projector_Set_3D_function(vcpb_dword value);  /* VCP 0xE6 */
VCPB_API vcpb_result VCPB_CDECL Projector_Set_3D_format(vcpb_dword value);    /* VCP 0xE7 */
VCPB_API vcpb_result VCPB_CDECL Projector_Set_3D_Invert(void);                /* writes 1 to VCP 0xE8 */
VCPB_API vcpb_result VCPB_CDECL Projector_Set_Source_input(vcpb_dword value); /* VCP 0xE9 */
/* Only the low 8 bits of code reach the monitor. */
VCPB_API vcpb_result VCPB_CDECL Projector_SET_VCP_code(vcpb_dword code, vcpb_dword value);

/* ---- Feature readers ---------------------------------------------------- */
/* Readers stage values in three process-wide cells and copy them out, also
 * after a failed read: test the result before trusting the outputs. Every
 * output pointer must be valid. */

VCPB_API vcpb_result VCPB_CDECL Projector_GET_Brightness(vcpb_dword *minimum, vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Contrast(vcpb_dword *minimum, vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Rgain(vcpb_dword *minimum, vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Ggain(vcpb_dword *minimum, vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Bgain(vcpb_dword *minimum, vcpb_dword *current, vcpb_dword *maximum);

VCPB_API vcpb_result VCPB_CDECL Projector_GET_Saturation(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_SPK_Volume(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Sat_R(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Sat_G(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Sat_B(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Sat_C(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Sat_Y(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Sat_M(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Hue_R(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Hue_G(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Hue_B(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Hue_C(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Hue_Y(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Hue_M(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_PowerMode(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_DisplayMode(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Ambitrack(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Nightveil(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_ColorProfile(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_Gamma(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_ECO(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_3D_function(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_3D_format(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_3D_Invert(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_GET_SourceInput(vcpb_dword *current, vcpb_dword *maximum);

/* ---- Maker support queries (VCP 0xEA to 0xEF) --------------------------- */

VCPB_API vcpb_result VCPB_CDECL Projector_Query_SupportDisplayMode(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_Query_SupportGamma(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_Query_Support3D_Function(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_Query_SupportInputSource(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_Query_Is_Projector_model(vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_Query_Support_Lowdraw(vcpb_dword *current, vcpb_dword *maximum);

/* ---- Generic VCP reader: the platform writes the caller's cells directly. */
/* Projector_Get_VCP_code_BCB is the same function under a second name. */

VCPB_API vcpb_result VCPB_CDECL Projector_Get_VCP_code(vcpb_dword code, vcpb_dword *current, vcpb_dword *maximum);
VCPB_API vcpb_result VCPB_CDECL Projector_Get_VCP_code_BCB(vcpb_dword code, vcpb_dword *current, vcpb_dword *maximum);

/* ---- Capabilities check ------------------------------------------------- */

/* False when the capabilities string cannot be read, or when it has a "vcp"
 * section tag with no "E0(" after it; true otherwise. */
VCPB_API bool VCPB_CDECL Projector_Get_VCP_Support_List(void);

/* ---- Application profile table (255 entries) ---------------------------- */

/* Empties the table. */
VCPB_API void VCPB_CDECL init_AppSync(void);
/* Adds name with mode, or updates the entry equal to it ignoring the case of
 * A to Z (keep_flag != 0 keeps the stored mode). Mode 99 means the default
 * display mode as it is now. True when the name was already in the table;
 * false when it was added, when the table was full (255 entries) and it was
 * not kept, and for a null name or one longer than 259 characters. */
VCPB_API bool VCPB_CDECL ovri_set_app_string(const vcpb_wchar_t *name, vcpb_dword mode, int32_t keep_flag);
/* Removes the entry whose name is exactly name (case included). False when
 * none is, and for a null name or one longer than 259 characters. */
VCPB_API bool VCPB_CDECL ovri_delete_AppfromList(const vcpb_wchar_t *name);
/* Does nothing. */
VCPB_API void VCPB_CDECL print_App_list(void);

/* ---- Foreground watcher ------------------------------------------------- */

/* Stores the default display mode and installs the foreground watcher
 * (replacing one installed before). True when installed. */
VCPB_API bool VCPB_CDECL ovri_init_windows_evenet_hook(vcpb_dword default_display_mode);
/* Removes the watcher; the platform's BOOL result (0 when none is installed). */
VCPB_API int32_t VCPB_CDECL ovri_unhook_windows_event(void);
/* Registers the application-name callback; a null pointer removes it.
 * Exported as "_PJT_SetCallback@4" on Windows. */
VCPB_API void VCPB_STDCALL PJT_SetCallback(vcpb_app_name_callback callback);
/* Calls the callback with the last identified foreground application name
 * and returns its result; 0 when no callback is registered.
 * Exported as "_PJT_SetAppNameCallback@0" on Windows. */
VCPB_API int32_t VCPB_STDCALL PJT_SetAppNameCallback(void);

/* ---- Display environment ------------------------------------------------ */

/* True when an active display of the maker (PNP ID "OVX") is attached. */
VCPB_API bool VCPB_CDECL ovri_query_projector_model_name(void);
/* True when the displays are in clone topology. */
VCPB_API bool VCPB_CDECL GetCurrentDisplayConfig(void);

#ifdef __cplusplus
}
#endif

#endif /* VCPBRIDGE_H */
