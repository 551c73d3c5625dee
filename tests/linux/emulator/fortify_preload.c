/* The tests' own addition to umockdev's preload, listed after it in
 * LD_PRELOAD: the fortified forms of calls that umockdev redirects but
 * whose fortified forms it does not define. Code built with _FORTIFY_SOURCE
 * calls __read_chk for a read() into a buffer of known size with a length
 * known only at run time, and __readlink_chk likewise; glibc's own would
 * read the testbed's empty backing file or the machine's real path. Each
 * makes glibc's check and then calls the plain function, which resolves to
 * umockdev's wrapper (the first preload).
 *
 * Built without fortification itself: its read() must not become
 * __read_chk again. */
#include <stddef.h>
#include <sys/types.h>
#include <unistd.h>

extern void __chk_fail(void) __attribute__((noreturn));

ssize_t __read_chk(int fd, void *buf, size_t nbytes, size_t buflen) {
    if (nbytes > buflen) __chk_fail();
    return read(fd, buf, nbytes);
}

ssize_t __readlink_chk(const char *path, char *buf, size_t len, size_t buflen) {
    if (len > buflen) __chk_fail();
    return readlink(path, buf, len);
}
