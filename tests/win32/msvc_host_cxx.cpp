// The public header compiled as C++ for the MSVC ABI, and a few calls made
// the way a C++ host makes them: bool results, DWORD-compatible cells, a
// stdcall callback.
#include "vcpbridge.h"

namespace {
int32_t VCPB_STDCALL answer(const vcpb_wchar_t *name) { return name == nullptr ? 41 : 0; }
}  // namespace

extern "C" int cxx_host_round_trip(void) {
    vcpb_dword current = 0, maximum = 0;
    bool selected = init_MCCS(1, L"\\\\.\\DISPLAY9", 0, 0);
    bool ok = !selected && Ovri_get_Monitor_index() == 1 && Projector_GET_ECO(&current, &maximum) == 0;
    PJT_SetCallback(&answer);
    ok = ok && PJT_SetAppNameCallback() == 41;
    PJT_SetCallback(nullptr);
    return ok ? 1 : 0;
}
