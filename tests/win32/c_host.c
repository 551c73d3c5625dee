/* The public header compiled as C by the Windows toolchain, and a few calls
 * made the way a C host makes them: wide string literals, DWORD cells, the
 * one-byte boolean results as bool, the stdcall callback. */
#include <windows.h>

#include "vcpbridge.h"

static int32_t VCPB_STDCALL c_callback(const vcpb_wchar_t *name) { return name == NULL ? 41 : 0; }

int c_host_round_trip(void) {
    DWORD current = 0, maximum = 0;
    bool selected = init_MCCS(1, L"\\\\.\\DISPLAY1", 0, 0);
    int ok = selected && Projector_Set_ECO(2) == 1 && Projector_GET_ECO(&current, &maximum) == 1;
    PJT_SetCallback(c_callback);
    ok = ok && PJT_SetAppNameCallback() == 41;
    PJT_SetCallback(NULL);
    FreePhysicalMonitor();
    return ok;
}
