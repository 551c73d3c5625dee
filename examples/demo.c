/*
 * A small host: selects a simulated display, writes and reads a few
 * features, checks the capabilities string, lets the foreground watcher
 * switch the display mode as applications come to the front, and releases
 * the selection, printing what reached the platform after each step.
 */
#include <stdio.h>
#include <uchar.h>

#include "vcpbridge.h"
#include "vcpbsim.h"

static void show_traffic(void) {
    for (size_t i = 0; i < vcpbsim_log_size(); ++i) printf("    platform: %s\n", vcpbsim_log_line(i));
    vcpbsim_clear_log();
}

/* Executable names are ASCII here; anything else is shown as '?'. */
static void print_name(const vcpb_wchar_t *name) {
    if (!name) {
        printf("(none)");
        return;
    }
    for (; *name; ++name) putchar(*name < 0x80 ? (char)*name : '?');
}

/* The application-name callback: told the name of every matched application. */
static int32_t VCPB_STDCALL on_application(const vcpb_wchar_t *name) {
    show_traffic(); /* what happened before the callback */
    printf("    callback: ");
    print_name(name);
    printf("\n");
    return 1;
}

static void switch_to(int application, const char *what) {
    printf("foreground: %s\n", what);
    vcpbsim_switch_to(application);
    show_traffic();
}

int main(void) {
    /* The world: one display with a projector behind it. */
    vcpbsim_reset();
    vcpbsim_add_display("\\\\.\\DISPLAY1", 1);
    vcpbsim_set_vcp(0, 0, 0x8A, 50, 100); /* saturation */
    vcpbsim_set_vcp(0, 0, 0xE0, 0, 4);    /* display mode */
    vcpbsim_set_capabilities(0, 0, "(prot(monitor)type(lcd)model(OVX-P1)vcp(10 12 8A E0(00 01 02 03 04))mccs_ver(2.2))");

    printf("Ovri_get_Monitor_index() = %d\n", (int)Ovri_get_Monitor_index());

    bool selected = init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0);
    printf("init_MCCS(0, \"\\\\.\\DISPLAY1\", 0, 0) = %s\n", selected ? "true" : "false");
    show_traffic();
    if (!selected) return 1;

    printf("Projector_SET_Brightness(60) = %d\n", (int)Projector_SET_Brightness(60));
    printf("Projector_SET_Saturation(70) = %d\n", (int)Projector_SET_Saturation(70));
    printf("Projector_Set_DisplayMode(2) = %d\n", (int)Projector_Set_DisplayMode(2));
    show_traffic();

    vcpb_dword minimum = 0, current = 0, maximum = 0;
    vcpb_result ok = Projector_GET_Brightness(&minimum, &current, &maximum);
    printf("Projector_GET_Brightness = %d: minimum %u, current %u, maximum %u\n", (int)ok, (unsigned)minimum,
           (unsigned)current, (unsigned)maximum);
    ok = Projector_GET_Saturation(&current, &maximum);
    printf("Projector_GET_Saturation = %d: current %u, maximum %u\n", (int)ok, (unsigned)current, (unsigned)maximum);
    ok = Projector_GET_DisplayMode(&current, &maximum);
    printf("Projector_GET_DisplayMode = %d: current %u, maximum %u\n", (int)ok, (unsigned)current, (unsigned)maximum);
    show_traffic();

    printf("Projector_Get_VCP_Support_List() = %s\n", Projector_Get_VCP_Support_List() ? "true" : "false");
    show_traffic();

    /* Automatic display-mode switching. */
    int game = vcpbsim_add_application("C:\\Games\\Racer\\Racer.EXE");
    int editor = vcpbsim_add_application("C:\\Tools\\editor.exe");
    PJT_SetCallback(on_application);
    init_AppSync();
    printf("ovri_set_app_string(\"racer.exe\", 3, 0) = %s\n", ovri_set_app_string(u"racer.exe", 3, 0) ? "true" : "false");
    printf("ovri_init_windows_evenet_hook(1) = %s\n", ovri_init_windows_evenet_hook(1) ? "true" : "false");
    show_traffic();
    switch_to(game, "Racer.EXE, matching racer.exe of the table: display mode 3");
    switch_to(editor, "editor.exe, not in the table: the default display mode 1");
    switch_to(-1, "the host's own window, whose events the watcher does not get");
    printf("PJT_SetAppNameCallback() = %d\n", (int)PJT_SetAppNameCallback());
    printf("ovri_unhook_windows_event() = %d\n", (int)ovri_unhook_windows_event());
    show_traffic();
    switch_to(game, "Racer.EXE again, with the watcher removed");

    FreePhysicalMonitor();
    printf("FreePhysicalMonitor()\n");
    show_traffic();
    printf("Projector_SET_Brightness(10) without a selection = %d\n", (int)Projector_SET_Brightness(10));
    show_traffic();

    size_t problems = vcpbsim_problem_count();
    for (size_t i = 0; i < problems; ++i) printf("problem: %s\n", vcpbsim_problem(i));
    printf("%s\n", problems ? "handle, hook or memory problems found"
                            : "every handle destroyed or closed, every hook removed, every block released");
    return problems ? 1 : 0;
}
