/*
 * Sends and reads single messages on an i2c-dev bus and takes the flock that keeps processes apart
 * on it. Both transfer directions share one path, which tries the I2C_RDWR ioctl and, once that is
 * refused, selects the address and uses plain read() or write(). Transfers do not check the lock,
 * so holding it around an exchange is up to the caller. Lock borrows the Device's descriptor
 * without owning it: the Device must stay open for as long as the Lock lives.
 */
#include "platform/linux/ddc/i2c.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace vcpb::platform::linux_os::i2c {

bool refused_by_driver(int error) {
    return error == EINVAL || error == EOPNOTSUPP || error == ENOTTY || error == ENOSYS;
}

Device::~Device() {
    if (fd_ >= 0) ::close(fd_);
}

bool Device::open(const std::string &path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    // No I2C_FUNCS query first: an adapter that cannot do I2C_RDWR refuses
    // the first transfer (EOPNOTSUPP, EINVAL), which falls back to plain
    // read()/write() the same way, so the answer would only cost a call.
    return true;
}

int Device::select(uint8_t address) {
    // The kernel keeps the address per open descriptor, so the ioctl is needed only when it
    // changes. It is remembered only after success, so a failed selection is tried again next
    // time.
    if (selected_ == address) return 0;
    if (::ioctl(fd_, I2C_SLAVE, static_cast<unsigned long>(address)) < 0) return errno;
    selected_ = address;
    return 0;
}

int Device::transfer(uint8_t address, bool reading, uint8_t *bytes, std::size_t size, std::size_t *got) {
    if (fd_ < 0) return EBADF;
    if (got) *got = 0;
    if (rdwr_) {
        i2c_msg message{};
        message.addr = address;
        message.flags = reading ? I2C_M_RD : 0;
        message.len = static_cast<uint16_t>(size);
        message.buf = bytes;
        i2c_rdwr_ioctl_data data{&message, 1};
        if (::ioctl(fd_, I2C_RDWR, &data) >= 0) {
            // The ioctl reports no byte count, so a read that succeeds this way counts as full;
            // only the plain read() below can report fewer bytes.
            if (got) *got = size;
            return 0;
        }
        int error = errno;
        // A bus failure goes back to the caller and leaves rdwr_ set, so one missed acknowledge
        // does not give up the ioctl.
        if (!refused_by_driver(error)) return error;
        rdwr_ = false;  // and the same message again, the other way
    }
    if (int error = select(address)) return error;
    for (;;) {
        ssize_t n = reading ? ::read(fd_, bytes, size) : ::write(fd_, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (got) *got = static_cast<std::size_t>(n);
        if (!reading && static_cast<std::size_t>(n) != size) return EIO;
        return 0;
    }
}

int Device::write(uint8_t address, const uint8_t *bytes, std::size_t size) {
    // I2C_RDWR takes a non-const buffer for both directions.
    return transfer(address, false, const_cast<uint8_t *>(bytes), size, nullptr);
}

int Device::read(uint8_t address, uint8_t *bytes, std::size_t size, std::size_t *got) {
    return transfer(address, true, bytes, size, got);
}

namespace {

int64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

Lock::Lock(const Device &device, const std::function<int64_t()> &progress) : fd_(device.fd()) {
    if (fd_ < 0) return;
    int64_t seen = progress ? progress() : 0;
    int64_t give_up = monotonic_ms() + kLockPatienceMs;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        // An interrupted try counts as one more failed try. Another errno ends the wait with
        // neither held() nor busy() set.
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        if (progress) {
            int64_t now = progress();
            // A change restarts the patience: if the holder last ended an exchange 900 ms into the
            // wait, the deadline moves to about 1900 ms.
            if (now != seen) {
                seen = now;
                give_up = monotonic_ms() + kLockPatienceMs;
            }
        }
        if (monotonic_ms() >= give_up) {
            busy_ = true;
            return;
        }
        timespec pause{0, kLockPollMs * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

Lock::~Lock() {
    if (held_) ::flock(fd_, LOCK_UN);
}

}  // namespace vcpb::platform::linux_os::i2c
