/*
 * A small host: selects a simulated display, writes and reads a few
 * features, checks the capabilities string and releases the selection,
 * printing what reached the monitor after each step.
 */
#include <stdio.h>
#include <uchar.h>

#include "vcpbridge.h"
#include "vcpbsim.h"

static void show_traffic(void) {
    for (size_t i = 0; i < vcpbsim_log_size(); ++i) printf("    platform: %s\n", vcpbsim_log_line(i));
    vcpbsim_clear_log();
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

    FreePhysicalMonitor();
    printf("FreePhysicalMonitor()\n");
    show_traffic();
    printf("Projector_SET_Brightness(10) without a selection = %d\n", (int)Projector_SET_Brightness(10));
    show_traffic();

    size_t problems = vcpbsim_problem_count();
    for (size_t i = 0; i < problems; ++i) printf("problem: %s\n", vcpbsim_problem(i));
    printf("%s\n", problems ? "handle or memory problems found" : "every handle destroyed, every block released");
    return problems ? 1 : 0;
}
