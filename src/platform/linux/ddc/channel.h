// DDC/CI exchanges with one display over its I2C bus: the request, the wait
// the standard mandates, the reply and its checks, retried within fixed
// bounds. Each exchange holds the bus's lock from its request to its reply.
//
// Waiting for the lock. Another process's exchange holds it for at most a
// few hundred milliseconds, but a process can hold it far longer when it is
// stopped mid-exchange (Ctrl+Z on a tool). The lock is taken without
// blocking and tried again every 2 ms for as long as its holder ends
// exchanges (each one it ends is written to the bus's hold file, below), and
// for at most 1 s (i2c::kLockPatienceMs) after the last one it ended: then
// the operation fails at once, without retries, as "bus busy". A holder that
// keeps the bus working (a long capabilities read) is waited for, though
// not served in turn: flock gives the lock to whoever asks first after it
// is free, which is most often the process that just let it go.
//
// Timing. The mandated waits are never shortened: 40 ms from a Get VCP
// request to reading its reply, 50 ms from a Capabilities Request to
// reading its reply, 50 ms after a Set VCP before the next command. The
// last one also binds the next process: the earliest time the bus may take
// its next command is kept in a small per-bus file (hold file) that is read
// and written under the same lock, so a process that set a value may exit
// at once and the next one waits only what remains.
//
// The operations themselves are the state machines of exchange.h, which
// this channel runs to their end by sleeping between their steps; a host
// with an event loop steps them from a timer instead (step()).
//
// Retries. An exchange whose write or read fails on the bus, or whose reply
// fails its checks (a Null message included), is tried again, at most
// kAttempts times in all; before try k (from 0) the channel pauses
// k * kRetryPauseMs and reads the reply (k + 1) times the mandated wait
// after the request, so a display that is slow to get its reply ready is
// given longer each time. An unsupported-code reply is final. A value is
// taken only from a reply that passed every check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/ddc/exchange.h"
#include "platform/linux/ddc/i2c.h"

namespace vcpb::platform::linux_os {

constexpr int kAttempts = 4;
constexpr int kRetryPauseMs = 50;
// Retries one capabilities read may spend over all its fragments, and the
// most fragments with text it reads before it gives up on the string: 64
// fragments hold 2 KiB at 32 bytes each (the longest real strings are under
// 1 KiB), and at 50 ms each they bound the read to about 3.3 s plus its
// retries, so that a display that never sends the empty fragment, or sends
// a byte at a time, does not keep the caller for minutes.
constexpr int kCapabilitiesRetryBudget = 12;
constexpr int kCapabilitiesMaxFragments = 64;

// The earliest time the next command may go to the display on one bus,
// shared by every process through the hold file. Readable and writable
// only while the bus's lock is held.
class BusHold {
   public:
    explicit BusHold(unsigned bus);
    ~BusHold();
    BusHold(const BusHold &) = delete;
    BusHold &operator=(const BusHold &) = delete;

    // CLOCK_MONOTONIC nanoseconds.
    int64_t earliest();
    void hold_until(int64_t when);
    // When an exchange on the bus last ended, as its holder wrote it: how
    // a process waiting for the lock sees that the holder makes progress.
    // Readable without the lock.
    int64_t last_exchange();
    void exchange_ended();
    // Whether the hold is shared with other processes (the file could be
    // made); without it the hold binds this process only.
    bool shared() const { return fd_ >= 0; }

   private:
    int fd_ = -1;
    int64_t local_ = 0;
};

// The folder of the hold files: $XDG_RUNTIME_DIR/vcpbridge (when the
// runtime folder is the user's own and private), else /tmp/vcpbridge-UID;
// each made private to the user, and refused when it is not (another
// user's folder, a link, open to others). When one was refused, the user's
// cache ($XDG_CACHE_HOME/vcpbridge/hold-HOST), which no other user can put
// anything into; empty when there is none either: the hold then binds this
// process only.
struct HoldFolder {
    std::string path;
    std::string refused;  // the folders passed over and why; empty when none was
    // What a person should hear of it, once: empty when nothing was refused.
    std::string note() const;
};
HoldFolder choose_hold_folder();
std::string hold_folder();

int64_t monotonic_ns();
void sleep_until_ns(int64_t when);

class Channel {
   public:
    explicit Channel(unsigned bus);

    bool open();
    bool is_open() const { return device_.is_open(); }
    int open_error() const { return device_.error(); }
    unsigned bus() const { return bus_; }
    const i2c::Device &device() const { return device_; }

    enum class Outcome { ok, unsupported, failed };
    struct Value {
        bool momentary = false;
        uint16_t current = 0;
        uint16_t maximum = 0;
    };
    Outcome get_vcp(uint8_t code, Value *value);
    bool set_vcp(uint8_t code, uint16_t value);
    // The capabilities string's bytes, all fragments up to the empty one.
    bool read_capabilities(std::string *text);
    // The first 128 bytes at the EDID address (no DDC/CI, no mandated wait).
    bool read_edid(std::vector<uint8_t> *edid);

    // One step of an operation on this bus, for a host that runs it from
    // its own event loop: the time to step again, or 0 once it has ended;
    // last_failure() and busy() then tell of it as after the calls above.
    // An operation on a bus that is not open ends at once.
    int64_t step(Operation &operation);

    // Why the last operation failed, for people.
    const std::string &last_failure() const { return last_failure_; }
    // Whether it failed because another process held the bus (see above).
    bool busy() const { return busy_; }

   private:
    // Steps the operation to its end, sleeping between the steps.
    void run(Operation &operation);
    // What an operation that ended says of the channel's last failure.
    void ended(const Operation &operation);
    void note(const std::string &failure) { last_failure_ = failure; }
    void note_busy();

    unsigned bus_;
    i2c::Device device_;
    BusHold hold_;
    std::string last_failure_;
    bool busy_ = false;
};

}  // namespace vcpb::platform::linux_os
