/* A host that knows only the installed headers and library. It puts the
 * simulated platform in force first (vcpbsim_reset), so no call reaches a
 * display of the machine it runs on; its exit status is the number of
 * failed checks. */
#include <stdio.h>

#include <vcpbridge.h>
#include <vcpbridge_events.h>
#include <vcpbsim.h>

static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        printf("FAIL consumer: %s\n", what);
        ++failures;
    }
}
#define CHECK(cond) check((cond) != 0, #cond)

static int32_t VCPB_STDCALL answer(const vcpb_wchar_t *name) { return name == NULL ? 7 : 0; }

int main(void) {
    vcpbsim_reset();
    vcpbsim_add_display("\\\\.\\DISPLAY1", 1);
    vcpbsim_set_vcp(0, 0, 0xE0, 1, 4);

    CHECK(Ovri_get_Monitor_index() == -1);
    CHECK(init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0));
    CHECK(Projector_Set_DisplayMode(3) == 1);
    vcpb_dword current = 0, maximum = 0;
    CHECK(Projector_GET_DisplayMode(&current, &maximum) == 1);
    CHECK(current == 3 && maximum == 4);
    PJT_SetCallback(answer);
    CHECK(PJT_SetAppNameCallback() == 7);
    PJT_SetCallback(NULL);
    FreePhysicalMonitor();
    CHECK(vcpbsim_problem_count() == 0);

    printf("consumer: %d failed\n", failures);
    return failures;
}
