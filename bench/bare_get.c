/* The least a program can do for a get on the emulated machine: open the
 * bus, one Get VCP request, the mandated 40 ms, the reply; no discovery, no
 * C++ runtime, no lock or hold file. The DDC/CI bench times it beside
 * vcpctl get, so what the emulator itself costs a process (its preload, the
 * round trips of each ioctl to the responder) is told apart from ours.
 *
 * vcpbridge_bare_get /dev/i2c-N */
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s /dev/i2c-N\n", argv[0]);
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    /* Get VCP 0x10 from the host (0x51) to the display (0x6E at 0x37). */
    uint8_t request[5] = {0x51, 0x82, 0x01, 0x10, 0};
    request[4] = 0x6E ^ 0x51 ^ 0x82 ^ 0x01 ^ 0x10;
    struct i2c_msg message = {0x37, 0, sizeof request, request};
    struct i2c_rdwr_ioctl_data data = {&message, 1};
    if (ioctl(fd, I2C_RDWR, &data) < 0) {
        perror("request");
        return 1;
    }
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_nsec += 40000000;
    if (at.tv_nsec >= 1000000000) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL)) {
    }
    uint8_t reply[11] = {0};
    message = (struct i2c_msg){0x37, I2C_M_RD, sizeof reply, reply};
    if (ioctl(fd, I2C_RDWR, &data) < 0) {
        perror("reply");
        return 1;
    }
    /* 6E 88 02 00 10 ...: a Get VCP reply for 0x10 without an error. */
    if (reply[0] != 0x6E || reply[2] != 0x02 || reply[3] != 0x00 || reply[4] != 0x10) {
        fprintf(stderr, "not a Get VCP reply for 0x10\n");
        return 1;
    }
    printf("%u\n", (unsigned)(reply[8] << 8 | reply[9]));
    close(fd);
    return 0;
}
