// The backend is built with the toolchain's fortification (_FORTIFY_SOURCE
// when the build sets it), under which a read() into a buffer of known size
// with a length known only at run time becomes glibc's __read_chk, which
// umockdev's preload does not redirect. The tests preload their own
// (emulator/fortify_preload.c) after umockdev's: this file is built
// fortified whatever the build type, and its read of an emulated bus must
// reach the emulated monitor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testbed.h"

#if !defined(_FORTIFY_SOURCE) || _FORTIFY_SOURCE < 1
#error "this test must be built with _FORTIFY_SOURCE"
#endif

namespace emu = vcpb::emulator;

TEST(FortifiedRead, OfAnEmulatedBusReachesItsMonitor) {
    emu::Testbed bed;
    bed.add_card();
    auto d = bed.add_connector(0, "DP-1");
    int fd = ::open(("/dev/i2c-" + std::to_string(d.bus)).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ioctl(fd, I2C_SLAVE, 0x50), 0);
    const uint8_t offset = 0;
    ASSERT_EQ(::write(fd, &offset, 1), 1);
    uint8_t block[128] = {};
    volatile std::size_t length = sizeof block;  // known only at run time: __read_chk
    EXPECT_EQ(::read(fd, block, length), 128);
    ::close(fd);
    EXPECT_EQ(std::vector<uint8_t>(block, block + sizeof block), d.monitor->edid);
    EXPECT_EQ(d.monitor->snapshot().edid_reads, 1u);
}
