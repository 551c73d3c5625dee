// The control interface of the stand-in dxva2.dll: a monitor configuration
// API of our own that Wine loads in place of its own (which has no monitor
// behind it), so a host can set up physical monitors and see every call
// that reaches them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct StandinCall {
    char op[48];       // the dxva2 function called
    void *handle;      // its physical monitor handle, or its HMONITOR
    uint32_t a, b, c;  // per op: VCP code, gain type, value, count, length
    int null_code_type;  // GetVCPFeatureAndVCPFeatureReply: code type pointer was null
};

// Fixed readings of the high-level getters: minimum, current, maximum.
enum {
    kStandinBrightnessMin = 5, kStandinBrightnessCur = 60, kStandinBrightnessMax = 95,
    kStandinContrastMin = 1, kStandinContrastCur = 55, kStandinContrastMax = 99,
    kStandinGainMin = 0, kStandinGainCurBase = 110, kStandinGainMax = 255,  // current: base + gain type
};

// Forgets every call and handle; the monitor gets `physical_count` physical
// monitors, succeeding calls return 1, none fails.
void standin_reset(uint32_t physical_count);
// What succeeding calls return (any nonzero value).
void standin_set_success(int32_t value);
// From now on the named function fails (returns 0, writes nothing).
void standin_fail(const char *op);
void standin_set_vcp(uint8_t code, uint32_t current, uint32_t maximum);
void standin_set_capabilities(const char *text);

int standin_call_count(void);
const struct StandinCall *standin_call(int index);
// The handle that the index-th physical monitor was given last.
void *standin_handle(int index);
// Handles given out and not destroyed yet.
int standin_live_handles(void);
// Calls on a handle that was never given or already destroyed, and
// destructions of such handles.
int standin_misuses(void);

#ifdef __cplusplus
}
#endif
