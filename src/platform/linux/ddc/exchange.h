// One DDC/CI operation on a bus (a Get VCP, a Set VCP, the capabilities
// string) as a state machine that never sleeps: each step() does what can be
// done now and says when it wants to run again. The channel (channel.h)
// drives it by sleeping until then; the session service drives one per
// monitor from a timer on its event loop, so that the waits of one monitor
// never hold up another's. Either way the exchanges are the same: the
// requests, the mandated waits, the checks and the retries of channel.h,
// the bus's lock held from a request to its reply, and the hold file read
// and written under it.
//
// The lock is tried without blocking, and again every i2c::kLockPollMs for
// as long as its holder keeps ending exchanges and at most
// i2c::kLockPatienceMs after the last one; then the operation ends as busy.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/ddc/i2c.h"

namespace vcpb::platform::linux_os {

class BusHold;

class Operation {
   public:
    enum class Kind { get_vcp, set_vcp, capabilities };
    enum class Outcome { ok, unsupported, failed };

    static Operation get_vcp(uint8_t code);
    static Operation set_vcp(uint8_t code, uint16_t value);
    static Operation capabilities();

    Operation(Operation &&other) noexcept;
    Operation &operator=(Operation &&) = delete;
    Operation(const Operation &) = delete;
    // Lets go of the bus's lock if it still holds it (an operation given up
    // half way, its bus gone).
    ~Operation();

    Kind kind() const { return kind_; }
    uint8_t code() const { return code_; }

    // Does what is due now on the device, whose lock it takes and lets go
    // itself, and the bus's hold; returns the CLOCK_MONOTONIC nanoseconds
    // at which to call again, or 0 once the operation has ended. The device
    // and the hold must be the same at every step.
    int64_t step(i2c::Device &device, BusHold &hold);
    bool done() const { return state_ == State::done; }
    // Ends it at once, failed for this reason (a bus that is not open).
    void fail_now(const std::string &why);

    // Once done.
    Outcome outcome() const { return outcome_; }
    bool momentary() const { return momentary_; }
    uint16_t current() const { return current_; }
    uint16_t maximum() const { return maximum_; }
    // The capabilities string's bytes, every fragment up to the empty one.
    const std::string &text() const { return text_; }
    // Why it failed, for people; and whether because another process held
    // the bus too long.
    const std::string &failure() const { return failure_; }
    bool busy() const { return busy_; }
    // The exchanges made: requests written to the display.
    unsigned exchanges() const { return exchanges_; }

   private:
    enum class State { pause, lock, hold, reply, done };
    Operation(Kind kind, uint8_t code, uint16_t value);

    int64_t lock(i2c::Device &device, BusHold &hold, int64_t now);
    int64_t send(i2c::Device &device, BusHold &hold, int64_t now);
    int64_t receive(i2c::Device &device, BusHold &hold);
    // The exchange of this attempt ended (0 or an errno): the lock goes, and
    // the next attempt, the next fragment or the end follows.
    int64_t ended(int error, std::size_t got);
    int64_t retry(const std::string &why);
    int64_t finish(Outcome outcome);
    void unlock();

    Kind kind_;
    uint8_t code_;
    uint16_t value_;
    State state_ = State::lock;
    int attempt_ = 0;       // of the exchange (or fragment) under way, from 0
    int budget_;            // retries left for all the capabilities' fragments
    int fragments_ = 0;     // capabilities: fragments with text taken
    int64_t wake_ = 0;      // when the state wants to run
    int64_t sent_ = 0;      // when the request went
    int lock_fd_ = -1;      // the device whose flock is held, while held
    int64_t lock_seen_ = 0, lock_give_up_ = 0;
    bool lock_waiting_ = false;
    uint8_t reply_[40] = {};
    Outcome outcome_ = Outcome::failed;
    bool momentary_ = false;
    uint16_t current_ = 0, maximum_ = 0;
    std::string text_;
    std::string failure_;
    bool busy_ = false;
    unsigned exchanges_ = 0;
};

}  // namespace vcpb::platform::linux_os
