/*
 * Runs the DDC/CI exchanges of one monitor, one at a time. Reads, writes and capability requests
 * join queue_. next() turns the front item into an operation, run_step() advances it whenever
 * exchange_timer_ fires, and finish() updates what is known, raises events, answers the callers
 * and calls next() again. Calls for the same code that are still queued share one exchange. Steps,
 * restores and polls are built on read() and write(), so they take their turn in the same queue.
 * release() ends everything, and what was still waiting is answered with Failure::gone.
 */
#include "service/engine.h"

#include "commands/watch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/linux/door.h"

namespace vcpctl::service {

namespace os = vcpb::platform::linux_os::door;

namespace {

// poll() takes a known value of this code other than kPowerOn as a monitor asleep, and restore()
// forgets the value so that a stale one cannot hold polls back.
constexpr uint8_t kPowerMode = 0xD6;
constexpr uint16_t kPowerOn = 1;

Outcome refusal(Failure failure, std::string message) {
    Outcome o;
    o.failure = failure;
    o.message = std::move(message);
    return o;
}

// The high four bits pick the first digit and the low four the second: 0xD6 gives digits[13] and
// digits[6], "0xD6".
std::string code_hex(uint8_t code) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[code >> 4] + digits[code & 15];
}

}  // namespace

MonitorEngine::MonitorEngine(Loop &loop, unsigned bus, std::vector<uint8_t> edid, Events events)
    : loop_(loop),
      bus_(bus),
      edid_(std::move(edid)),
      events_(std::move(events)),
      channel_(std::make_unique<os::Channel>(bus)),
      exchange_timer_(loop, [this] { run_step(); }),
      deferred_timer_(loop,
                      [this] {
                          // Moved out before running, because an action may call defer() again and
                          // would otherwise grow the vector being walked.
                          auto due = std::move(deferred_);
                          deferred_.clear();
                          for (auto &action : due) action();
                      }),
      restore_timer_(loop, [this] { restore_try(); }),
      poll_timer_(loop, [this] { poll(); }) {
    // A failed open is not reported from here. opened() stays false, and a later read() or write()
    // is refused with the channel's last failure as the message.
    channel_->open();
}

// Callbacks still waiting run from here with Failure::gone, so whatever they capture must still be
// alive when the engine is destroyed.
MonitorEngine::~MonitorEngine() { release(); }

// channel_ is null once release() has run, hence the test before the call.
bool MonitorEngine::opened() const { return channel_ && channel_->is_open(); }

// Refusals and answers already at hand go through here, so that a caller's callback does not run
// before its own call has returned.
void MonitorEngine::defer(std::function<void()> action) {
    deferred_.push_back(std::move(action));
    if (!deferred_timer_.armed()) deferred_timer_.at(Clock::now());
}

// Counts callbacks, not exchanges: three writes merged into one exchange count as three. A step
// waiting for its base counts beside the read made for it.
std::size_t MonitorEngine::waiting() const {
    std::size_t n = in_flight_write_.waiting.size() + in_flight_reads_.size() + capabilities_waiting_.size();
    for (auto &[code, w] : writes_) n += w.waiting.size();
    for (auto &[code, r] : reads_) n += r.size();
    for (auto &[code, s] : steps_) n += s.size();
    return n;
}

// ---- What callers ask ----

void MonitorEngine::read(uint8_t code, Done done) {
    // released_ also picks the message, because after release() there is no channel_ to ask for
    // its last failure.
    if (released_ || !opened()) {
        std::string why = released_ ? "the monitor went away" : channel_->last_failure();
        return defer([done, why] { done(refusal(Failure::gone, why)); });
    }
    if (waiting() >= kMostWaiting)
        return defer([done] { done(refusal(Failure::busy, "too many calls wait for this monitor")); });
    // An empty list means no read of this code is queued, so one item is added; later callers just
    // join the list. next() takes the list away when the read starts, so a call made during that
    // read gets a fresh one.
    auto &list = reads_[code];
    if (list.empty()) enqueue({Item::Kind::read, code});
    list.push_back(std::move(done));
    next();
}

void MonitorEngine::write(uint8_t code, uint16_t value, Origin origin, Done done) {
    if (released_ || !opened()) {
        std::string why = released_ ? "the monitor went away" : channel_->last_failure();
        return defer([done, why] { done(refusal(Failure::gone, why)); });
    }
    if (waiting() >= kMostWaiting)
        return defer([done] { done(refusal(Failure::busy, "too many calls wait for this monitor")); });
    // A caller's value is newer than what a restore would bring back.
    restore_wanted_.erase(code);
    // A queued write keeps its place and takes the newest value and origin. Values 30, 40 and 50
    // asked before it starts become one exchange with 50, and all three callers get its outcome.
    auto it = writes_.find(code);
    if (it == writes_.end()) {
        it = writes_.emplace(code, PendingWrite{}).first;
        enqueue({Item::Kind::write, code});
    }
    it->second.value = value;
    it->second.origin = std::move(origin);
    it->second.waiting.push_back(std::move(done));
    next();
}

// The value a step starts from, newest first: a queued write, then the write in flight, then the
// last known value. Without a maximum there is no base, as for a code that was written but has not
// been read.
std::optional<Known> MonitorEngine::step_base(uint8_t code) const {
    auto k = known_.find(code);
    if (k == known_.end() || !k->second.maximum) return std::nullopt;
    Known base = k->second;
    if (auto w = writes_.find(code); w != writes_.end()) {
        base.value = w->second.value;
    } else if (in_flight_ && in_flight_->kind == Item::Kind::write && in_flight_->code == code) {
        base.value = in_flight_write_.value;
    }
    return base;
}

void MonitorEngine::step(uint8_t code, int32_t delta, bool percent, Origin origin, Check check, Done done) {
    StepAsk ask{delta, percent, std::move(origin), std::move(check), std::move(done)};
    auto waiting_steps = steps_.find(code);
    if (waiting_steps != steps_.end()) {
        // Its base is being read: added to the steps before it.
        waiting_steps->second.push_back(std::move(ask));
        return;
    }
    // With a maximum known, the step becomes a write at once and costs no read.
    if (auto base = step_base(code)) return step_now(code, ask, *base);
    // Stored before read() is called, because finish_steps() looks for the steps here and the read
    // may complete inside the call.
    steps_[code].push_back(std::move(ask));
    read(code, [this, code](const Outcome &o) { finish_steps(code, o); });
}

void MonitorEngine::finish_steps(uint8_t code, const Outcome &read) {
    // Taken out before any callback runs, so a step asked from one of them starts anew. After
    // release() the list is already empty and nothing is answered twice.
    auto asks = std::move(steps_[code]);
    steps_.erase(code);
    for (auto &ask : asks) {
        // Looked up again for each step, so that steps add up: from 50, two steps of 5 write 55
        // and then 60, since the first write is already queued, in flight or known.
        auto base = step_base(code);
        if (!read || !base) {
            ask.done(read ? refusal(Failure::failed, "the monitor gave no maximum for " + code_hex(code)) : read);
            continue;
        }
        step_now(code, ask, *base);
    }
}

void MonitorEngine::step_now(uint8_t code, const StepAsk &ask, const Known &base) {
    int64_t maximum = *base.maximum;
    // Percent is of the maximum, with halves rounded away from zero: 10 percent of 255 is 25.5, so
    // 26. From 240 that makes 266, clamped to 255. The sum is done in 64 bits so that a large
    // delta cannot overflow before the clamp.
    int64_t delta = ask.percent ? std::lround(static_cast<double>(ask.delta) * static_cast<double>(maximum) / 100.0)
                                : ask.delta;
    auto target = static_cast<uint16_t>(std::clamp<int64_t>(int64_t{base.value} + delta, 0, maximum));
    // The check sees the clamped target, the value that would really be sent. If it refuses,
    // nothing is written.
    if (ask.check)
        if (auto refused = ask.check(target, static_cast<uint16_t>(maximum))) {
            Done done = ask.done;
            Outcome o = *refused;
            return defer([done, o] { done(o); });
        }
    write(code, target, ask.origin, ask.done);
}

std::optional<Known> MonitorEngine::known(uint8_t code) const {
    auto it = known_.find(code);
    if (it == known_.end()) return std::nullopt;
    return it->second;
}

void MonitorEngine::capabilities(std::function<void(const Outcome &, const std::string &)> done) {
    // Comes before the test for a released monitor, so a string already known is still given after
    // the monitor has gone.
    if (capabilities_) {
        std::string text = *capabilities_;
        return defer([done, text] { done(Outcome{}, text); });
    }
    if (released_ || !opened()) {
        std::string why = released_ ? "the monitor went away" : channel_->last_failure();
        return defer([done, why] { done(refusal(Failure::gone, why), std::string()); });
    }
    // Remembered from an earlier read of a monitor with this EDID: no
    // exchange at all.
    if (auto remembered = os::capabilities_cache::find(edid_)) {
        // Set at once, so later calls take the first branch and the event is raised a single time,
        // just before this caller's answer.
        capabilities_ = std::move(remembered);
        std::string text = *capabilities_;
        return defer([this, done, text] {
            if (events_.capabilities_known) events_.capabilities_known();
            done(Outcome{}, text);
        });
    }
    if (waiting() >= kMostWaiting)
        return defer([done] { done(refusal(Failure::busy, "too many calls wait for this monitor"), std::string()); });
    // This list is emptied in finish(), not in next(), so callers who ask while the exchange is
    // running share its answer too.
    if (capabilities_waiting_.empty()) enqueue({Item::Kind::capabilities, 0});
    capabilities_waiting_.push_back(std::move(done));
    next();
}

// ---- The bus ----

void MonitorEngine::enqueue(Item item) { queue_.push_back(item); }

void MonitorEngine::next() {
    // Does nothing while an operation runs; finish() calls again once it is over.
    if (operation_ || released_ || queue_.empty()) return;
    Item item = queue_.front();
    queue_.pop_front();
    switch (item.kind) {
        case Item::Kind::read:
            in_flight_reads_ = std::move(reads_[item.code]);
            reads_.erase(item.code);
            operation_ = std::make_unique<os::Operation>(os::Operation::get_vcp(item.code));
            break;
        case Item::Kind::write:
            // Taken out of writes_, so the value being sent can no longer change. A write asked
            // from now on makes a new entry and a new queue item.
            in_flight_write_ = std::move(writes_[item.code]);
            writes_.erase(item.code);
            operation_ = std::make_unique<os::Operation>(os::Operation::set_vcp(item.code, in_flight_write_.value));
            break;
        case Item::Kind::capabilities:
            operation_ = std::make_unique<os::Operation>(os::Operation::capabilities());
            break;
    }
    // Must be set before run_step(), which may complete at once and reach finish(), where
    // in_flight_ is dereferenced.
    in_flight_ = item;
    run_step();
}

void MonitorEngine::run_step() {
    if (!operation_) return;
    // A nonzero result is the time, in nanoseconds on Clock, at which to step again; zero means
    // the operation is over and its outcome can be read.
    int64_t at = channel_->step(*operation_);
    if (at) return exchange_timer_.at(Clock::time_point(std::chrono::nanoseconds(at)));
    Outcome o;
    switch (operation_->outcome()) {
        case os::Operation::Outcome::ok:
            o.value = operation_->current();
            o.maximum = operation_->maximum();
            break;
        case os::Operation::Outcome::unsupported:
            o = refusal(Failure::unsupported, "the monitor reports VCP " + code_hex(operation_->code()) + " unsupported");
            break;
        case os::Operation::Outcome::failed:
            o = refusal(channel_->busy() ? Failure::busy : Failure::failed, channel_->last_failure());
            break;
    }
    finish(o);
}

// Raises the event on a change only. finish() passes true for an unsupported code as well, since a
// monitor that rejects a code has still answered.
void MonitorEngine::note_answer(bool answered) {
    if (online_ == answered) return;
    online_ = answered;
    if (events_.online_changed) events_.online_changed(answered);
}

void MonitorEngine::finish(const Outcome &result) {
    // The operation, the item and the waiting lists are moved out before callbacks run, because a
    // callback may ask for more and start the next operation. The engine must outlive those
    // callbacks, as next() is called on it afterwards.
    std::unique_ptr<os::Operation> op = std::move(operation_);
    Item item = *in_flight_;
    in_flight_.reset();
    exchanges_ += op->exchanges();
    Outcome o = result;
    // Another process holding the bus says nothing of whether DDC/CI answers.
    if (o.failure != Failure::busy) note_answer(o.failure == Failure::none || o.failure == Failure::unsupported);
    auto now = Clock::now();
    switch (item.kind) {
        case Item::Kind::read: {
            auto waiting = std::move(in_flight_reads_);
            in_flight_reads_.clear();
            if (o) {
                // Fetched before the entry is overwritten. The first read of a code has nothing to
                // compare with, so it raises known_changed but not read_changed.
                auto previous = known(item.code);
                known_[item.code] = Known{o.value, o.maximum, now};
                if (previous && previous->value != o.value && events_.read_changed)
                    events_.read_changed(item.code, o.value);
                if (events_.known_changed) events_.known_changed(item.code);
            }
            for (auto &done : waiting) done(o);
            break;
        }
        case Item::Kind::write: {
            PendingWrite w = std::move(in_flight_write_);
            in_flight_write_ = PendingWrite{};
            if (o) {
                // Records the value sent, without reading it back. A maximum from an earlier read
                // is kept; if there was none, the outcome reports 0 while the entry stays without
                // one, so a later step still reads first.
                Known &k = known_[item.code];
                k.value = w.value;
                k.when = now;
                o.value = w.value;
                o.maximum = k.maximum.value_or(0);
                if (events_.landed) events_.landed(item.code, w.value, w.origin);
                if (events_.known_changed) events_.known_changed(item.code);
            }
            for (auto &done : w.waiting) done(o);
            break;
        }
        case Item::Kind::capabilities: {
            auto waiting = std::move(capabilities_waiting_);
            capabilities_waiting_.clear();
            std::string text;
            // A failed read leaves capabilities_ unset, so the next caller starts a new exchange.
            if (o) {
                // Some displays send their terminator as part of the string.
                text = op->text();
                text.resize(std::strlen(text.c_str()));
                os::capabilities_cache::remember(edid_, text);
                capabilities_ = text;
                if (events_.capabilities_known) events_.capabilities_known();
            }
            for (auto &done : waiting) done(o, text);
            break;
        }
    }
    next();
}

// ---- After a wake or a replug ----

void MonitorEngine::restore(std::map<uint8_t, uint16_t> wanted, Origin origin) {
    // Reads of an earlier restore may still be answered. They carry the old number, so
    // restore_answered() drops them and they do not disturb the new count.
    ++restore_generation_;
    restore_wanted_ = std::move(wanted);
    restore_origin_ = std::move(origin);
    restore_deadline_ = Clock::now() + kRetryWindow;
    restore_tries_ = 0;
    restore_unanswered_ = 0;
    restore_timer_.cancel();
    // What the monitor said of its power before the wake says nothing now.
    known_.erase(kPowerMode);
    if (!restore_wanted_.empty()) restore_try();
}

void MonitorEngine::restore_try() {
    if (restore_wanted_.empty() || released_) return;
    ++restore_tries_;
    restore_try_failed_ = false;
    uint64_t generation = restore_generation_;
    // Codes are copied and the count is set before the first read, because an answer may arrive
    // inside read() and erase from restore_wanted_.
    std::vector<uint8_t> codes;
    for (auto &[code, value] : restore_wanted_) codes.push_back(code);
    restore_unanswered_ = codes.size();
    for (uint8_t code : codes)
        read(code, [this, generation, code](const Outcome &o) { restore_answered(generation, code, o); });
}

void MonitorEngine::restore_answered(uint64_t generation, uint8_t code, const Outcome &read) {
    if (generation != restore_generation_) return;  // a newer restore took over
    // Missing when a caller wrote this code in the meantime; the answer is then only counted, and
    // the caller's value stands.
    auto it = restore_wanted_.find(code);
    if (it != restore_wanted_.end()) {
        if (!read) {
            restore_try_failed_ = true;
        } else {
            uint16_t wanted = it->second;
            restore_wanted_.erase(it);
            // Only what differs is written: a monitor that kept its values
            // is spared the writes.
            if (read.value != wanted) {
                write(code, wanted, restore_origin_, [this, generation, code, wanted](const Outcome &w) {
                    // A failed write puts the value back for another try, unless the monitor is
                    // gone, a newer restore runs or the code is wanted again already. The timer is
                    // armed here only when no reads are outstanding; otherwise the last answer of
                    // the round arms it.
                    if (!w && w.failure != Failure::gone && generation == restore_generation_ &&
                        !restore_wanted_.count(code)) {
                        restore_wanted_[code] = wanted;
                        if (!restore_timer_.armed() && restore_unanswered_ == 0) restore_timer_.after(kRetryPauses[0]);
                    }
                });
            }
        }
    }
    // Only the last answer of a round decides about a retry, so one round leads to at most one new
    // try.
    if (--restore_unanswered_ > 0 || restore_wanted_.empty()) return;
    // Some did not answer: again after a pause, within the window.
    std::size_t k = std::min(std::max<std::size_t>(restore_tries_, 1), std::size(kRetryPauses)) - 1;
    auto pause = kRetryPauses[k];
    if (Clock::now() + pause <= restore_deadline_) {
        restore_timer_.after(pause);
    } else {
        restore_wanted_.clear();  // the next wake or replug tries again
    }
}

// ---- Slow polls ----

void MonitorEngine::watch(uint8_t code, unsigned seconds, const std::string &who) {
    // Zero seconds withdraws the caller's poll. A code with no askers left is removed altogether,
    // because arm_poll() would go on polling an empty entry at the shortest interval.
    if (seconds == 0) {
        auto it = polls_.find(code);
        if (it != polls_.end()) {
            it->second.erase(who);
            if (it->second.empty()) {
                polls_.erase(it);
                next_poll_.erase(code);
            }
        }
    } else {
        polls_[code][who] = std::max<unsigned>(seconds, kShortestPollSeconds);
    }
    arm_poll();
}

void MonitorEngine::forget(const std::string &who) {
    for (auto it = polls_.begin(); it != polls_.end();) {
        it->second.erase(who);
        if (it->second.empty()) {
            // Erased first, since the key is read through the iterator that the next line
            // invalidates.
            next_poll_.erase(it->first);
            it = polls_.erase(it);
        } else {
            ++it;
        }
    }
    arm_poll();
}

void MonitorEngine::arm_poll() {
    if (polls_.empty() || released_) return poll_timer_.cancel();
    auto now = Clock::now();
    std::optional<Clock::time_point> soonest;
    for (auto &[code, askers] : polls_) {
        unsigned interval = kShortestPollSeconds;
        bool first = true;
        for (auto &[who, seconds] : askers) interval = first ? seconds : std::min(interval, seconds), first = false;
        // A default time point means not yet scheduled. A time already set is only moved forward:
        // with stored intervals of 600 and 300 seconds, a poll 500 seconds away is brought to 300,
        // while one 100 seconds away stays.
        auto &at = next_poll_[code];
        auto latest = now + std::chrono::seconds(interval);
        if (at == Clock::time_point{} || at > latest) at = latest;
        if (!soonest || at < *soonest) soonest = at;
    }
    poll_timer_.at(*soonest);
}

void MonitorEngine::poll() {
    auto now = Clock::now();
    bool asleep = events_.asleep && events_.asleep();
    // Uses the remembered power mode and does not ask the monitor. When none is known, the asleep
    // event alone decides.
    if (auto power = known(kPowerMode)) asleep = asleep || power->value != kPowerOn;
    for (auto &[code, askers] : polls_) {
        auto &at = next_poll_[code];
        if (at > now) continue;
        at = Clock::time_point{};  // rearmed below from the shortest interval
        // A poll due during sleep is skipped, not made up on waking: its time was cleared above,
        // so arm_poll() gives it a full interval.
        if (asleep) continue;
        read(code, [](const Outcome &) {});  // a new value is told through read_changed
    }
    arm_poll();
}

// ---- The bus goes ----

void MonitorEngine::release() {
    if (released_) return;
    // Set first, so calls made from the callbacks below are refused through defer() and cannot
    // start an operation.
    released_ = true;
    // The operation first: it lets go of the lock on the descriptor before
    // the descriptor closes.
    operation_.reset();
    channel_.reset();
    exchange_timer_.cancel();
    restore_timer_.cancel();
    poll_timer_.cancel();
    // Restore reads are answered with gone below; with nothing left wanted, restore_answered()
    // arms no further try.
    restore_wanted_.clear();
    Outcome gone = refusal(Failure::gone, "the monitor went away");
    // All callbacks are gathered and the containers emptied before the first one runs, so a
    // callback that calls back in finds a consistent, empty engine.
    std::vector<Done> waiting = std::move(in_flight_reads_);
    for (auto &done : in_flight_write_.waiting) waiting.push_back(std::move(done));
    for (auto &[code, w] : writes_)
        for (auto &done : w.waiting) waiting.push_back(std::move(done));
    for (auto &[code, r] : reads_)
        for (auto &done : r) waiting.push_back(std::move(done));
    for (auto &[code, s] : steps_)
        for (auto &ask : s) waiting.push_back(std::move(ask.done));
    auto capabilities = std::move(capabilities_waiting_);
    in_flight_reads_.clear();
    in_flight_write_ = PendingWrite{};
    writes_.clear();
    reads_.clear();
    steps_.clear();
    capabilities_waiting_.clear();
    queue_.clear();
    in_flight_.reset();
    for (auto &done : waiting)
        if (done) done(gone);
    // Kept apart from the others because these callbacks also take the text, which is empty here.
    for (auto &done : capabilities) done(gone, std::string());
}

}  // namespace vcpctl::service
