/* A host built as MSVC builds one: compiled by clang for the MSVC ABI
 * (i686-pc-windows-msvc or x86_64-pc-windows-msvc), which defines _MSC_VER
 * and no GNU extension, and linked by lld-link against the MSVC-style
 * vcpbridge.lib. No C runtime is at hand, so the host has its own entry
 * point and takes the little it needs from kernel32.
 *
 * It binds the exports through the import library, the stdcall ones by the
 * symbols their declarations in the header give (on x86 _PJT_SetCallback@4
 * itself), and checks what a fresh load of the DLL answers under Wine (one
 * display, no physical monitor behind it). Its exit status is the number of
 * failed checks. */
#include "vcpbridge.h"

#if !defined(_MSC_VER) || defined(__GNUC__)
#error "build this host for the MSVC ABI"
#endif

/* kernel32, as documented. */
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size, unsigned long *written,
                                              void *overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int status);
#define STD_OUTPUT_HANDLE ((unsigned long)-11)

int cxx_host_round_trip(void);
int dllimport_round_trip(void);

static int checks, failures;

static void say(const char *text) {
    unsigned long length = 0, written = 0;
    while (text[length]) ++length;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static void say_number(unsigned long n) {
    char digits[12];
    int i = 11;
    digits[i] = 0;
    do digits[--i] = (char)('0' + n % 10); while ((n /= 10) && i > 0);
    say(digits + i);
}

static void check(int ok, const char *what) {
    ++checks;
    if (!ok) {
        ++failures;
        say("FAIL msvc_host: ");
        say(what);
        say("\n");
    }
}
#define CHECK(cond) check((cond) != 0, #cond)

static int callback_calls, callback_got_null;
static int32_t VCPB_STDCALL application_name(const vcpb_wchar_t *name) {
    ++callback_calls;
    callback_got_null = name == 0;
    return 0x7E57;
}

void __cdecl msvc_host_entry(void) {
    vcpb_dword current = 0xDEAD, maximum = 0xBEEF;

    /* cdecl exports, each result kind. */
    CHECK(Ovri_get_Monitor_index() == -1);
    CHECK(!init_MCCS(5, L"\\\\.\\DISPLAY9", 0, 0));
    CHECK(Ovri_get_Monitor_index() == 5);
    CHECK(!init_MCCS(0, L"\\\\.\\DISPLAY1", 0, 0)); /* Wine's display: no physical monitor */
    CHECK(Projector_SET_VCP_code(0x10, 50) == 0);
    CHECK(Projector_Get_VCP_code(0x10, &current, &maximum) == 0);
    CHECK(Projector_Get_VCP_code_BCB(0x10, &current, &maximum) == 0);
    CHECK(!Projector_Get_VCP_Support_List());
    FreePhysicalMonitor();

    /* The stdcall exports, and the stdcall callback they take. */
    CHECK(PJT_SetAppNameCallback() == 0);
    PJT_SetCallback(application_name);
    CHECK(PJT_SetAppNameCallback() == 0x7E57);
    CHECK(callback_calls == 1 && callback_got_null);
    PJT_SetCallback(0);
    CHECK(PJT_SetAppNameCallback() == 0 && callback_calls == 1);

    /* The header as C++, and the __imp_ pointers of a dllimport host. */
    CHECK(cxx_host_round_trip() == 1);
    CHECK(dllimport_round_trip() == 1);

    say("msvc_host: ");
    say_number((unsigned long)checks);
    say(" checks, ");
    say_number((unsigned long)failures);
    say(" failed\n");
    ExitProcess((unsigned int)failures);
}
