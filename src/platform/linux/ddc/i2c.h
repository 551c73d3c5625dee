// One I2C bus through i2c-dev (/dev/i2c-N): single messages to and from a
// 7-bit address, and the advisory lock that keeps two processes from
// interleaving their exchanges.
//
// Transfers go through the I2C_RDWR ioctl. Some drivers (the NVIDIA
// proprietary one) refuse it while plain write()/read() after I2C_SLAVE
// work: the first refusal switches the device to that form for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vcpb::platform::linux_os::i2c {

class Device {
   public:
    Device() = default;
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Opens /dev/i2c-N; on failure, false with the errno in error().
    bool open(const std::string &path);
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int error() const { return error_; }

    // One message each; 0, or the errno of the failure. A read may give
    // fewer bytes than asked (got says how many).
    int write(uint8_t address, const uint8_t *bytes, std::size_t size);
    int read(uint8_t address, uint8_t *bytes, std::size_t size, std::size_t *got);

    // False once the driver refused I2C_RDWR (or never offered it).
    bool uses_rdwr() const { return rdwr_; }

   private:
    int transfer(uint8_t address, bool reading, uint8_t *bytes, std::size_t size, std::size_t *got);
    int select(uint8_t address);

    int fd_ = -1;
    int error_ = 0;
    bool rdwr_ = true;
    int selected_ = -1;  // the address set with I2C_SLAVE
};

// How long a caller waits for another holder of a bus's lock: while that
// holder makes progress, and at most kLockPatienceMs past its last sign of
// it, trying again every kLockPollMs.
constexpr int kLockPatienceMs = 1000;
constexpr int kLockPollMs = 2;

// An exclusive flock on the device for as long as it lives. It is taken
// without blocking and tried again while another process holds it, for as
// long as progress() (when given) keeps changing: a value that the holder
// changes whenever it ends an exchange. After kLockPatienceMs without a
// change it gives up (busy()): a holder stopped mid-exchange (Ctrl+Z on a
// tool) costs the next caller about a second, not its thread for ever.
class Lock {
   public:
    explicit Lock(const Device &device, const std::function<int64_t()> &progress = nullptr);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    bool held() const { return held_; }
    // Not held because another process kept it past the patience.
    bool busy() const { return busy_; }

   private:
    int fd_;
    bool held_ = false;
    bool busy_ = false;
};

// Whether an errno from a transfer means the driver refused the ioctl
// itself, as opposed to a failure on the bus (no acknowledge, timeout).
bool refused_by_driver(int error);

}  // namespace vcpb::platform::linux_os::i2c
