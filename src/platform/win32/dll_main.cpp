// The DLL's entry routine. Loading and unloading do no work of the
// library's own: every cell starts at a static value, and what a host set up
// (selection, hook) is the host's to undo before it unloads.
#include "platform/win32/windows_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
