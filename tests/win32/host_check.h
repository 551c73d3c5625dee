// A few lines of test reporting for the Windows test hosts, which run under
// Wine without a test framework: each failed check prints where and what,
// and the host's exit status is the number of failures.
#pragma once

#include <cstdio>

namespace host {

inline int failures = 0;
inline int checks = 0;
inline const char *group = "";

inline void fail(const char *file, int line, const char *what) {
    ++failures;
    std::printf("FAIL %s:%d [%s] %s\n", file, line, group, what);
    std::fflush(stdout);
}

inline int finish(const char *name) {
    std::printf("%s: %d checks, %d failed\n", name, checks, failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace host

#define CHECK(cond)                                                  \
    do {                                                             \
        ++host::checks;                                              \
        if (!(cond)) host::fail(__FILE__, __LINE__, #cond);          \
    } while (0)

// Like CHECK, with a printf-style note of the values involved.
#define CHECKF(cond, ...)                                            \
    do {                                                             \
        ++host::checks;                                              \
        if (!(cond)) {                                               \
            host::fail(__FILE__, __LINE__, #cond);                   \
            std::printf("     ");                                    \
            std::printf(__VA_ARGS__);                                \
            std::printf("\n");                                       \
        }                                                            \
    } while (0)
