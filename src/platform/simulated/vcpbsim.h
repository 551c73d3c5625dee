/*
 * C interface to the simulated platform of the native build, for demo hosts
 * and tools written in C. It is not part of the library's interface: the
 * Windows DLL has none of it.
 *
 * vcpbsim_reset() starts a fresh, empty world; the functions after it
 * script that world. Display and physical monitor numbers count from 0.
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
VCPB_API void vcpbsim_set_vcp(int display, int physical, unsigned code, unsigned current, unsigned maximum);
VCPB_API void vcpbsim_set_capabilities(int display, int physical, const char *capabilities);
/* Makes every call of the operation fail (fails != 0) or work again. */
VCPB_API void vcpbsim_fail(const char *operation, int fails);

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
