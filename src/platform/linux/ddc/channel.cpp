#include "platform/linux/ddc/channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/ddc/protocol.h"
#include "platform/linux/ddc/sysfs.h"
#include "platform/linux/os/xdg.h"

namespace vcpb::platform::linux_os {

namespace {

constexpr int64_t kMs = 1000000;
// No hold we write lasts longer than this; a stored time further ahead is
// not ours to trust (a file left from before a reboot) and is cut to it.
constexpr int64_t kLongestHold = ddc::kAfterSetWaitMs * kMs;

// The machine's name as a file name: a home shared between machines keeps
// each one's holds apart (their buses and clocks are their own).
std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
    std::string out;
    for (const char *c = name; *c; ++c) {
        bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' ||
                     *c == '.' || *c == '_';
        out += plain ? *c : '_';
    }
    return out;
}

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

int64_t monotonic_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void sleep_until_ns(int64_t when) {
    if (when <= monotonic_ns()) return;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(when / 1000000000);
    ts.tv_nsec = static_cast<long>(when % 1000000000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

HoldFolder choose_hold_folder() {
    HoldFolder h;
    auto refused = [&h](const std::string &why) { h.refused += (h.refused.empty() ? "" : "; ") + why; };
    std::string why;
    if (std::string runtime = xdg::runtime_folder(); !runtime.empty()) {
        h.path = xdg::private_folder_in(runtime, "vcpbridge", true, &why);
        if (!h.path.empty()) return h;
        refused(why);
    }
    h.path = xdg::private_folder_in("/tmp", "vcpbridge-" + std::to_string(xdg::user()), true, &why);
    if (!h.path.empty()) return h;
    // Someone else's folder in our way: the user's cache, which no other
    // user can reach, is slower to reach on some homes but shared by the
    // user's processes all the same.
    refused(why);
    std::string cache = xdg::private_folder_in(xdg::cache_home(), "vcpbridge", true);
    if (!cache.empty()) h.path = xdg::private_folder_in(cache, "hold-" + host_name(), true);
    return h;
}

std::string hold_folder() { return choose_hold_folder().path; }

std::string HoldFolder::note() const {
    if (refused.empty()) return {};
    return "the hold after a write is not kept where it belongs (" + refused + "); " +
           (path.empty() ? std::string("it binds each process alone") : "it is kept in " + path + " instead");
}

BusHold::BusHold(unsigned bus) {
    std::string folder = hold_folder();
    if (folder.empty()) return;
    std::string path = folder + "/i2c-" + std::to_string(bus);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

BusHold::~BusHold() {
    if (fd_ >= 0) ::close(fd_);
}

// The hold file: the earliest time of the next command at offset 0, when
// the last exchange ended at offset 8; CLOCK_MONOTONIC nanoseconds each.
namespace {
constexpr off_t kEarliestAt = 0, kLastExchangeAt = 8;

int64_t read_time(int fd, off_t at) {
    int64_t t = 0;
    if (fd < 0 || ::pread(fd, &t, sizeof t, at) != sizeof t) return 0;
    return t;
}

void write_time(int fd, off_t at, int64_t t) {
    // Without the file the hold still binds this process.
    if (fd >= 0) (void)!::pwrite(fd, &t, sizeof t, at);
}
}  // namespace

int64_t BusHold::earliest() {
    int64_t stored = read_time(fd_, kEarliestAt);
    int64_t limit = monotonic_ns() + kLongestHold;
    if (stored > limit) stored = limit;
    return stored > local_ ? stored : local_;
}

void BusHold::hold_until(int64_t when) {
    if (when > local_) local_ = when;
    if (fd_ < 0) return;
    // Never shorten a later hold another process wrote.
    int64_t current = earliest();
    if (when < current) when = current;
    write_time(fd_, kEarliestAt, when);
}

int64_t BusHold::last_exchange() { return read_time(fd_, kLastExchangeAt); }

void BusHold::exchange_ended() { write_time(fd_, kLastExchangeAt, monotonic_ns()); }

Channel::Channel(unsigned bus) : bus_(bus), hold_(bus) {}

bool Channel::open() {
    if (device_.open(sysfs::device_path(bus_))) return true;
    note(sysfs::device_path(bus_) + ": " + errno_text(device_.error()));
    return false;
}

void Channel::note_busy() {
    busy_ = true;
    note("the bus is busy: another process has held " + sysfs::device_path(bus_) + " for over " +
         std::to_string(i2c::kLockPatienceMs / 1000) + " s without ending an exchange");
}

void Channel::ended(const Operation &operation) {
    busy_ = operation.busy();
    if (busy_) note_busy();
    else note(operation.failure());
}

int64_t Channel::step(Operation &operation) {
    if (!device_.is_open() && !operation.done()) operation.fail_now("the bus is not open");
    int64_t next = operation.step(device_, hold_);
    if (!next) ended(operation);
    return next;
}

void Channel::run(Operation &operation) {
    while (int64_t next = step(operation)) sleep_until_ns(next);
}

Channel::Outcome Channel::get_vcp(uint8_t code, Value *value) {
    Operation op = Operation::get_vcp(code);
    run(op);
    if (op.outcome() == Operation::Outcome::unsupported) return Outcome::unsupported;
    if (op.outcome() != Operation::Outcome::ok) return Outcome::failed;
    value->momentary = op.momentary();
    value->current = op.current();
    value->maximum = op.maximum();
    return Outcome::ok;
}

bool Channel::set_vcp(uint8_t code, uint16_t value) {
    Operation op = Operation::set_vcp(code, value);
    run(op);
    return op.outcome() == Operation::Outcome::ok;
}

bool Channel::read_capabilities(std::string *text) {
    Operation op = Operation::capabilities();
    run(op);
    if (op.outcome() != Operation::Outcome::ok) return false;
    *text = op.text();
    return true;
}

bool Channel::read_edid(std::vector<uint8_t> *edid) {
    busy_ = false;
    if (!device_.is_open()) {
        note("the bus is not open");
        return false;
    }
    i2c::Lock lock(device_, [this] { return hold_.last_exchange(); });
    if (!lock.held()) {
        if (lock.busy()) note_busy();
        return false;
    }
    const uint8_t offset = 0;
    if (device_.write(ddc::kEdidAddress, &offset, 1)) return false;
    uint8_t block[128] = {};
    std::size_t got = 0;
    if (device_.read(ddc::kEdidAddress, block, sizeof block, &got) || got != sizeof block) return false;
    edid->assign(block, block + sizeof block);
    return true;
}

}  // namespace vcpb::platform::linux_os
