/*
 * Carries one DDC/CI request to its result in short steps that do not sleep. step() moves through
 * pause, lock, hold and reply, and returns the monotonic time to be called again, or 0 once the
 * operation is done. The bus lock is taken in lock() and given back before ended() judges the
 * result. From there finish() closes the operation, retry() leads back to pause, and a
 * capabilities fragment with text leads straight back to lock. Each step must get the same open
 * device and the hold of the same bus.
 */
#include "platform/linux/ddc/exchange.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/ddc/channel.h"
#include "platform/linux/ddc/protocol.h"

namespace vcpb::platform::linux_os {

namespace {

constexpr int64_t kNsPerMs = 1000000;

std::string transfer_error(int error) { return std::strerror(error); }

int reply_wait_ms(Operation::Kind kind) {
    return kind == Operation::Kind::capabilities ? ddc::kCapabilitiesReplyWaitMs : ddc::kGetReplyWaitMs;
}

}  // namespace

Operation::Operation(Kind kind, uint8_t code, uint16_t value)
    : kind_(kind), code_(code), value_(value), budget_(kCapabilitiesRetryBudget) {}

Operation Operation::get_vcp(uint8_t code) { return Operation(Kind::get_vcp, code, 0); }
Operation Operation::set_vcp(uint8_t code, uint16_t value) { return Operation(Kind::set_vcp, code, value); }
Operation Operation::capabilities() { return Operation(Kind::capabilities, 0, 0); }

// Ownership of a held lock moves along: the source forgets the descriptor, so its destructor does
// not unlock, and it counts as done, so stepping it returns 0. A field added to the class must be
// added here too.
Operation::Operation(Operation &&o) noexcept
    : kind_(o.kind_),
      code_(o.code_),
      value_(o.value_),
      state_(o.state_),
      attempt_(o.attempt_),
      budget_(o.budget_),
      fragments_(o.fragments_),
      wake_(o.wake_),
      sent_(o.sent_),
      lock_fd_(o.lock_fd_),
      lock_seen_(o.lock_seen_),
      lock_give_up_(o.lock_give_up_),
      lock_waiting_(o.lock_waiting_),
      outcome_(o.outcome_),
      momentary_(o.momentary_),
      current_(o.current_),
      maximum_(o.maximum_),
      text_(std::move(o.text_)),
      failure_(std::move(o.failure_)),
      busy_(o.busy_),
      exchanges_(o.exchanges_) {
    std::memcpy(reply_, o.reply_, sizeof reply_);
    o.lock_fd_ = -1;
    o.state_ = State::done;
}

Operation::~Operation() { unlock(); }

// Gives back the lock but leaves the descriptor open, as it belongs to the device, which must
// therefore stay open while the operation holds the lock. Repeated calls do nothing.
void Operation::unlock() {
    if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_UN);
    lock_fd_ = -1;
}

void Operation::fail_now(const std::string &why) {
    unlock();
    failure_ = why;
    outcome_ = Outcome::failed;
    state_ = State::done;
}

// A call before the due time does no harm: pause and reply return the same wake_ again, and send()
// compares the time with the hold itself.
int64_t Operation::step(i2c::Device &device, BusHold &hold) {
    int64_t now = monotonic_ns();
    switch (state_) {
        case State::done:
            return 0;
        case State::pause:
            if (now < wake_) return wake_;
            state_ = State::lock;
            [[fallthrough]];
        case State::lock:
            return lock(device, hold, now);
        // The lock is already held here and stays held while the hold runs out, so no other
        // process that takes the lock can send in between.
        case State::hold:
            return send(device, hold, now);
        case State::reply:
            if (now < wake_) return wake_;
            return receive(device, hold);
    }
    return 0;
}

// lock_waiting_ marks a wait in progress, so that the deadline is set once and not at each poll.
// With a patience of 1000 ms, a wait begun at 0 that sees an exchange end at 700 ms gives up at
// 1700 ms.
int64_t Operation::lock(i2c::Device &device, BusHold &hold, int64_t now) {
    if (!lock_waiting_) {
        lock_waiting_ = true;
        lock_seen_ = hold.last_exchange();
        lock_give_up_ = now + int64_t{i2c::kLockPatienceMs} * kNsPerMs;
    }
    if (::flock(device.fd(), LOCK_EX | LOCK_NB) == 0) {
        lock_waiting_ = false;
        lock_fd_ = device.fd();
        state_ = State::hold;
        return send(device, hold, monotonic_ns());
    }
    // An interrupted call is treated like a held lock and simply polled again.
    if (errno != EWOULDBLOCK && errno != EINTR) {
        // Not a holder to wait for: the attempt fails as a transfer would.
        lock_waiting_ = false;
        return retry("I2C transfer failed: " + transfer_error(ENOLCK));
    }
    // Another process holds it: waited for while it keeps ending exchanges.
    int64_t progress = hold.last_exchange();
    if (progress != lock_seen_) {
        lock_seen_ = progress;
        lock_give_up_ = now + int64_t{i2c::kLockPatienceMs} * kNsPerMs;
    }
    if (now >= lock_give_up_) {
        lock_waiting_ = false;
        // Ends without retry(). Channel::ended() sees the busy flag and puts a fuller text in
        // place of this one.
        busy_ = true;
        failure_ = "the bus is busy";
        return finish(Outcome::failed);
    }
    return now + int64_t{i2c::kLockPollMs} * kNsPerMs;
}

int64_t Operation::send(i2c::Device &device, BusHold &hold, int64_t now) {
    // The display takes no command before the hold another exchange left.
    int64_t earliest = hold.earliest();
    if (now < earliest) return wake_ = earliest;
    // The offset asked for is the length of the text so far, so a retry asks for the same fragment
    // again: after two fragments of 32 bytes it is 64.
    ddc::Request request = kind_ == Kind::get_vcp   ? ddc::get_vcp_request(code_)
                           : kind_ == Kind::set_vcp ? ddc::set_vcp_request(code_, value_)
                                                    : ddc::capabilities_request(static_cast<uint16_t>(text_.size()));
    int error = device.write(ddc::kDisplayAddress, request.bytes.data(), request.size);
    // Taken after the write, so the waits count from the end of the request.
    sent_ = monotonic_ns();
    ++exchanges_;
    // A Set that may have reached the display binds the next command, also
    // when the write reported a failure half way.
    if (kind_ == Kind::set_vcp) hold.hold_until(sent_ + ddc::kAfterSetWaitMs * kNsPerMs);
    if (error || kind_ == Kind::set_vcp) {
        // Written before the unlock, so that a process waiting for the lock sees progress.
        hold.exchange_ended();
        unlock();
        return ended(error, 0);
    }
    // A display slow to get its reply ready is given longer at each try.
    state_ = State::reply;
    // For a Get with its 40 ms wait, the tries read after 40, 80, 120 and 160 ms.
    return wake_ = sent_ + int64_t{reply_wait_ms(kind_)} * (attempt_ + 1) * kNsPerMs;
}

int64_t Operation::receive(i2c::Device &device, BusHold &hold) {
    std::size_t size = kind_ == Kind::get_vcp ? ddc::kVcpReplySize : ddc::kCapabilitiesReplyMax;
    // Clears what an earlier try or fragment left in the buffer.
    std::memset(reply_, 0, sizeof reply_);
    std::size_t got = 0;
    int error = device.read(ddc::kDisplayAddress, reply_, size, &got);
    hold.exchange_ended();
    unlock();
    return ended(error, got);
}

int64_t Operation::ended(int error, std::size_t got) {
    if (error) return retry("I2C transfer failed: " + transfer_error(error));
    switch (kind_) {
        case Kind::set_vcp:
            // A Set has no reply: ok means that the write went through, not that the display
            // applied the value.
            return finish(Outcome::ok);
        case Kind::get_vcp: {
            auto r = ddc::check_vcp_reply(reply_, got, code_);
            if (r.verdict == ddc::Verdict::ok) {
                momentary_ = r.momentary;
                current_ = r.current;
                maximum_ = r.maximum;
                return finish(Outcome::ok);
            }
            if (r.verdict == ddc::Verdict::unsupported) {
                failure_ = "the display does not support this code";
                return finish(Outcome::unsupported);
            }
            return retry(std::string("reply rejected: ") + ddc::verdict_name(r.verdict));
        }
        case Kind::capabilities: {
            auto f = ddc::check_capabilities_reply(reply_, got, static_cast<uint16_t>(text_.size()));
            if (f.verdict != ddc::Verdict::ok) return retry(std::string("fragment rejected: ") + ddc::verdict_name(f.verdict));
            // The end of the string. If it is the first fragment, the operation is ok with an
            // empty text.
            if (f.text_size == 0) return finish(Outcome::ok);
            text_.append(reinterpret_cast<const char *>(f.text), f.text_size);
            // Tries are counted afresh for each fragment, while budget_ runs on over the whole
            // string.
            attempt_ = 0;
            // The empty fragment may follow the last one allowed.
            if (++fragments_ > kCapabilitiesMaxFragments) {
                // Reached by the 65th fragment with text; after the 64th one more request still
                // goes out, and succeeds if its fragment is empty.
                failure_ = "the capabilities string does not end within " + std::to_string(kCapabilitiesMaxFragments) +
                           " fragments";
                return finish(Outcome::failed);
            }
            state_ = State::lock;
            // The current time rather than 0, which would mean the end: the caller steps again at
            // once and takes the lock anew, so others may use the bus between fragments.
            return monotonic_ns();
        }
    }
    return finish(Outcome::failed);
}

// Called with the lock not held, so the pause does not block other processes. Failures one to
// three pause 50, 100 and 150 ms; the fourth ends the operation.
int64_t Operation::retry(const std::string &why) {
    failure_ = why;
    if (++attempt_ >= kAttempts) return finish(Outcome::failed);
    // Starting from 12, twelve retries pass and the thirteenth finds 0 and ends the read.
    if (kind_ == Kind::capabilities && budget_-- == 0) {
        failure_ = "too many failed fragments";
        return finish(Outcome::failed);
    }
    state_ = State::pause;
    return wake_ = monotonic_ns() + int64_t{attempt_} * kRetryPauseMs * kNsPerMs;
}

int64_t Operation::finish(Outcome outcome) {
    unlock();
    outcome_ = outcome;
    // A success after failed tries must not leave their reason behind. On failure text_ may hold
    // part of the string, so the outcome has to be checked before it is used.
    if (outcome == Outcome::ok) failure_.clear();
    state_ = State::done;
    return 0;
}

}  // namespace vcpb::platform::linux_os
