/*
 * C interface to the simulated platform of the native build, for demo hosts
 * and tools written in C. It is not part of the library's interface: the
 * Windows DLL has none of it.
 *
 * Any call of these functions puts the simulated platform in force: from
 * then on the library's platform calls reach this world, not the machine's
 * displays (the environment variable VCPB_PLATFORM=simulated does the same
 * for a host that cannot be changed). A selection or WinEvent hook that the
 * library holds from the platform in force before is released through that
 * platform first.
 *
 * vcpbsim_reset() starts a fresh, empty world, after releasing what the
 * library holds from the world before (the selection and the hook); the
 * functions after it script that world. Display and physical monitor
 * numbers count from 0. Text arguments are UTF-8; malformed UTF-8 becomes
 * U+FFFD.
 */
#ifndef VCPBSIM_H
#define VCPBSIM_H

#include <stddef.h>

#include "vcpbridge.h"

#ifdef __cplusplus
extern "C" {
#endif

VCPB_API void vcpbsim_reset(void);
/* Adds a display monitor (UTF-8 device name) with physical_count physical
 * monitors; returns its number. */
VCPB_API int vcpbsim_add_display(const char *device_name, int physical_count);
/* Makes the physical monitor answer the VCP code with this value and
 * maximum. A monitor holds one value per code: the platform's brightness,
 * contrast and gain operations read and write those of 0x10, 0x12 and 0x16,
 * 0x18, 0x1A. */
VCPB_API void vcpbsim_set_vcp(int display, int physical, unsigned code, unsigned current, unsigned maximum);
/* The minimum those readers report beside a code's value (0 until set);
 * nothing for a code the monitor does not answer. */
VCPB_API void vcpbsim_set_minimum(int display, int physical, unsigned code, unsigned minimum);
VCPB_API void vcpbsim_set_capabilities(int display, int physical, const char *capabilities);
/* The physical monitor's description (UTF-8; "Generic PnP Monitor" until
 * set), as the platform gives it with the physical monitors. */
VCPB_API void vcpbsim_set_description(int display, int physical, const char *description);
/* Gives the physical monitor an EDID (size bytes; the display listing of
 * vcpbridge_displays.h reads the first 128), or none with size 0. */
VCPB_API void vcpbsim_set_edid(int display, int physical, const unsigned char *edid, size_t size);
/* Adds a display with these state flags (1 active, 2 attached, 8 not
 * counted) and device ID (UTF-8, hardware-ID form such as
 * "MONITOR\\OVX2401\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001") to the
 * display adapter named adapter_name ("\\\\.\\DISPLAY1"), adding that
 * adapter after the others when there is none of that name. A null device_id
 * adds the adapter alone. Returns the adapter's number, or -1 for a null or
 * empty name. */
VCPB_API int vcpbsim_add_adapter_display(const char *adapter_name, unsigned state_flags, const char *device_id);
/* Makes the display configuration report this topology (1 internal, 2 clone,
 * 4 extend, 8 external). */
VCPB_API void vcpbsim_set_topology(unsigned topology);
/* Makes every call of the operation fail (fails != 0) or work again.
 * Returns 0, or -1 (and changes nothing) for a name that is not one of the
 * operations listed below. */
VCPB_API int vcpbsim_fail(const char *operation, int fails);
/* The operations vcpbsim_fail takes, by their platform names
 * ("SetVCPFeature"); null past the end. */
VCPB_API size_t vcpbsim_operation_count(void);
VCPB_API const char *vcpbsim_operation_name(size_t index);

/* The desktop. Applications count from 0 in the order they were added;
 * the number -1 stands for the host's own process and window. */
/* Adds an application: a process whose executable image has the path
 * (UTF-8), with one window. Returns its number. */
VCPB_API int vcpbsim_add_application(const char *image_path);
/* openable == 0 makes opening the application's process fail. */
VCPB_API void vcpbsim_set_application_openable(int application, int openable);
/* Brings the application's window to the foreground and raises
 * EVENT_SYSTEM_FOREGROUND from its process, delivering it at once to the
 * installed WinEvent hooks (as a message loop would). */
VCPB_API void vcpbsim_switch_to(int application);
/* The same switch as the Linux desktop delivers it: it waits until the host
 * calls vcpb_events_dispatch (vcpbridge_events.h), and vcpb_events_fd() is
 * readable meanwhile. */
VCPB_API void vcpbsim_post_switch(int application);
/* Raises any WinEvent id for the current foreground window. */
VCPB_API void vcpbsim_raise_event(unsigned event);
/* WinEvent hooks installed and not removed. */
VCPB_API int vcpbsim_installed_hook_count(void);

/* The log of platform calls, one line per call. */
VCPB_API size_t vcpbsim_log_size(void);
VCPB_API const char *vcpbsim_log_line(size_t index);
VCPB_API void vcpbsim_clear_log(void);
/* Misused or leaked handles and memory so far, one line each. */
VCPB_API size_t vcpbsim_problem_count(void);
VCPB_API const char *vcpbsim_problem(size_t index);

#ifdef __cplusplus
}
#endif

#endif /* VCPBSIM_H */
