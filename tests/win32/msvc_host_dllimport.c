/* Calls as a host that declares the exports __declspec(dllimport) makes
 * them: straight through the import address table, by the __imp_ symbols,
 * with no thunk. (The public header does not say dllimport, so this file
 * declares the few it calls itself.) On x64 __imp_PJT_SetCallback is a weak
 * alias in the import library; the entry it resolves to must be the
 * decorated export's. */
#include <stddef.h>
#include <stdint.h>

#if defined(_M_IX86)
#define CONVENTION_C __cdecl
#define CONVENTION_STD __stdcall
#else
#define CONVENTION_C
#define CONVENTION_STD
#endif

typedef int32_t(CONVENTION_STD *name_callback)(const wchar_t *name);

__declspec(dllimport) int32_t CONVENTION_C Ovri_get_Monitor_index(void);
__declspec(dllimport) void CONVENTION_STD PJT_SetCallback(name_callback callback);
__declspec(dllimport) int32_t CONVENTION_STD PJT_SetAppNameCallback(void);

static int32_t CONVENTION_STD seventeen(const wchar_t *name) { return name == 0 ? 17 : 0; }

int dllimport_round_trip(void) {
    int ok = Ovri_get_Monitor_index() >= -1;
    PJT_SetCallback(seventeen);
    ok = ok && PJT_SetAppNameCallback() == 17;
    PJT_SetCallback(0);
    return ok && PJT_SetAppNameCallback() == 0;
}
