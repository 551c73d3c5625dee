// The main of the tests that run on the emulated machine: under umockdev's
// preload, with the hold files of the DDC buses in a folder of this run, and
// without the developer's desktop: the processes the tests start inherit
// this environment, and a test that wants an X server starts its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "testbed.h"

int main(int argc, char **argv) {
    vcpb::emulator::run_under_preload(argv);
    char folder[] = "/tmp/vcpb-linux-test-XXXXXX";
    if (!mkdtemp(folder)) return 127;
    setenv("XDG_RUNTIME_DIR", folder, 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SWAYSOCK");
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
