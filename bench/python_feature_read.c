/* The C side of bench/python_feature_read.py: the same feature read as the
 * Python package makes, timed from C on the same simulated world. Prints the
 * median time of one call, in nanoseconds, over the rounds. */
#define _POSIX_C_SOURCE 199309L  /* clock_gettime under -std=c11 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "vcpbridge.h"
#include "vcpbsim.h"

static double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

static int by_value(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 21, calls = argc > 2 ? atoi(argv[2]) : 10000;
    if (rounds < 1 || rounds > 1000 || calls < 1) return 2;
    vcpbsim_reset();
    vcpbsim_add_display("\\\\.\\DISPLAY1", 1);
    if (!init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0)) return 1;
    double per_call[1000];
    vcpb_dword minimum, current, maximum;
    for (int r = 0; r < rounds; ++r) {
        vcpbsim_clear_log(); /* the world logs every call: kept small, outside the timing */
        double start = now_ns();
        for (int i = 0; i < calls; ++i)
            if (!Projector_GET_Brightness(&minimum, &current, &maximum)) return 1;
        per_call[r] = (now_ns() - start) / calls;
    }
    qsort(per_call, rounds, sizeof per_call[0], by_value);
    printf("%.1f\n", per_call[rounds / 2]);
    FreePhysicalMonitor();
    return 0;
}
