// One monitor's DDC/CI work in the service: a state machine on the
// service's event loop (loop.h) that runs one exchange at a time on the
// monitor's bus, with the channel's waits, checks and retries
// (platform/linux/ddc/exchange.h), each wait a timer rather than a sleep, so
// that a monitor that stalls or retries never holds up another's and two
// monitors are served side by side.
//
// Writes: per code the latest value wins. A value asked while another of the
// same code waits replaces it; while one is on the bus, the next waits and
// is replaced in turn. Every caller is answered once its value or a later
// one has landed, with the value that landed. Reads of one code asked while
// one is queued share it. Work is served in the order first asked, one item
// per code, so a slider dragged on one code never starves a read of another.
// What waits is bounded (kMostWaiting callers): beyond it a call is refused
// as busy at once, so a caller that floods the service costs it no more.
//
// Nothing runs while nothing is asked: no exchange, no timer armed, except a
// poll a client asked for (watch()) and the writes back after a wake or a
// replug (restore()).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/loop.h"

#include "platform/linux/door.h"

namespace vcpctl::service {

// At most this many callers wait on one monitor at a time.
constexpr std::size_t kMostWaiting = 1024;

// Slow polls (watch()) are at least this far apart.
constexpr int kShortestPollSeconds = 10;

// After a wake or a replug a monitor's DDC/CI may answer nothing for a while:
// the values are tried again as vcpctl watch brings the display mode back
// (commands/watch.h: kRetryPauses, then the last again, within kRetryWindow).

enum class Failure {
    none,
    unsupported,  // the monitor answered that it does not support the code
    failed,       // DDC/CI did not answer (the message says how)
    busy,         // another process held the bus too long, or too many callers wait
    gone,         // the monitor went away (its bus was released)
    // Refused before any exchange, by the checks vcpctl makes:
    not_listed,    // the capabilities do not list the code or the value
    out_of_range,  // above the maximum the monitor reports
    invalid,       // an argument that makes no sense (a step of a list feature)
};

struct Outcome {
    Failure failure = Failure::none;
    std::string message;  // why, for people, when failure is set
    uint16_t value = 0;   // the value read, or the value that landed
    uint16_t maximum = 0;
    explicit operator bool() const { return failure == Failure::none; }
};

using Done = std::function<void(const Outcome &)>;

// Who a write is for: carried by the signal that tells it landed.
struct Origin {
    std::string context;  // as the caller gave it; "rule:<name>" for a rule's writes
    std::string sender;   // the caller's unique bus name; empty for the service's own
    // The interface it came through, when not ours: "ddcutil" for the
    // compatible one, whose own signal tells each call that landed.
    std::string via;
};

// What the engine knows of a code: the last value read or landed, the
// maximum last read, and when.
struct Known {
    uint16_t value = 0;
    std::optional<uint16_t> maximum;
    Clock::time_point when{};
};

class MonitorEngine {
   public:
    // Told to the service's front, on the loop's thread, never from inside
    // a call of the engine's own methods.
    struct Events {
        // A write reached the monitor.
        std::function<void(uint8_t code, uint16_t value, const Origin &origin)> landed;
        // A read saw another value than the last known one.
        std::function<void(uint8_t code, uint16_t value)> read_changed;
        // What known() says of the code changed (a read, a write landed).
        std::function<void(uint8_t code)> known_changed;
        // Whether DDC/CI answers changed.
        std::function<void(bool online)> online_changed;
        // The capabilities string became known.
        std::function<void()> capabilities_known;
        // Whether the kernel tells that the monitor is asleep or off (its
        // connector's DPMS state): asked before each poll, which is then
        // passed over. Null: never.
        std::function<bool()> asleep;
    };

    // Opens the bus (the monitor's own descriptor on it, kept while the
    // engine lives); edid names the remembered capabilities.
    MonitorEngine(Loop &loop, unsigned bus, std::vector<uint8_t> edid, Events events);
    ~MonitorEngine();
    MonitorEngine(const MonitorEngine &) = delete;
    MonitorEngine &operator=(const MonitorEngine &) = delete;

    unsigned bus() const { return bus_; }
    // Whether the bus could be opened (else every call fails at once).
    bool opened() const;
    // Whether the last exchange was answered; false until one was.
    bool online() const { return online_; }

    // A real read of the code (shared with reads of it already queued).
    void read(uint8_t code, Done done);
    // The value for the code (see above); done gets the value that landed.
    void write(uint8_t code, uint16_t value, Origin origin, Done done);

    // What a step of a code starts from: the value pending or on the bus
    // for it, else the last known one; with the maximum last read. Nothing
    // when the value or the maximum is not known (then step() reads).
    std::optional<Known> step_base(uint8_t code) const;
    // A step from step_base (a read first when there is none): delta, in
    // percent of the maximum when percent is set, clamped to 0..maximum;
    // check may refuse the target (its message; nothing lets it through).
    // Steps of one code asked while its read runs add up.
    using Check = std::function<std::optional<Outcome>(uint16_t target, uint16_t maximum)>;
    void step(uint8_t code, int32_t delta, bool percent, Origin origin, Check check, Done done);

    std::optional<Known> known(uint8_t code) const;
    const std::map<uint8_t, Known> &all_known() const { return known_; }

    // The capabilities string: what is known, else what the capabilities
    // cache remembers for the EDID (no exchange), else read from the
    // monitor and remembered. Callers at once share one read.
    void capabilities(std::function<void(const Outcome &, const std::string &text)> done);
    const std::optional<std::string> &capabilities_text() const { return capabilities_; }

    // After a wake or a replug: reads each code and writes the value where
    // the monitor shows another, once DDC/CI answers, trying again after
    // kRetryPauses within kRetryWindow while it does not. A later
    // write of a code from a caller wins over its restore. A new restore
    // replaces one still running.
    void restore(std::map<uint8_t, uint16_t> wanted, Origin origin);
    bool restoring() const { return !restore_wanted_.empty(); }

    // A poll of the code every `seconds` (kShortestPollSeconds at least)
    // for `who`, 0 ending it; the shortest interval of all who ask counts.
    // A poll is passed over while the kernel tells the monitor is asleep
    // (Events::asleep), and while its power mode (0xD6), as last known since
    // the last restore(), is not on: no exchange wakes a sleeping monitor.
    void watch(uint8_t code, unsigned seconds, const std::string &who);
    // Ends every poll `who` asked for.
    void forget(const std::string &who);

    // The bus went (hot-plug): the descriptor is closed now, every caller
    // waiting is answered `gone` (from inside this call), nothing more
    // reaches the bus.
    void release();

    // How many exchanges this engine has made (for the benches).
    uint64_t exchanges() const { return exchanges_; }

   private:
    struct Item {
        enum class Kind { read, write, capabilities } kind;
        uint8_t code = 0;
    };
    struct PendingWrite {
        uint16_t value = 0;
        Origin origin;
        std::vector<Done> waiting;
    };
    struct StepAsk {
        int32_t delta;
        bool percent;
        Origin origin;
        Check check;
        Done done;
    };

    void enqueue(Item item);
    void next();
    void run_step();
    void finish(const Outcome &outcome);
    std::size_t waiting() const;
    void note_answer(bool answered);
    void finish_steps(uint8_t code, const Outcome &read);
    void step_now(uint8_t code, const StepAsk &ask, const Known &base);
    void restore_try();
    void restore_answered(uint64_t generation, uint8_t code, const Outcome &read);
    void poll();
    void arm_poll();
    void defer(std::function<void()> action);

    Loop &loop_;
    unsigned bus_;
    std::vector<uint8_t> edid_;
    Events events_;
    std::unique_ptr<vcpb::platform::linux_os::door::Channel> channel_;
    std::unique_ptr<vcpb::platform::linux_os::door::Operation> operation_;  // the exchange on the bus
    std::optional<Item> in_flight_;
    PendingWrite in_flight_write_;  // the write on the bus, with its callers
    std::deque<Item> queue_;
    std::map<uint8_t, PendingWrite> writes_;         // queued, not yet on the bus
    std::map<uint8_t, std::vector<Done>> reads_;     // queued, not yet on the bus
    std::vector<Done> in_flight_reads_;              // the read on the bus
    std::map<uint8_t, std::vector<StepAsk>> steps_;  // waiting for the read of their base
    std::vector<std::function<void(const Outcome &, const std::string &)>> capabilities_waiting_;
    std::map<uint8_t, Known> known_;
    std::optional<std::string> capabilities_;
    bool online_ = false;
    bool released_ = false;
    uint64_t exchanges_ = 0;
    Timer exchange_timer_;
    Timer deferred_timer_;
    std::vector<std::function<void()>> deferred_;
    // restore(): what is wanted and still to be checked, and the tries.
    std::map<uint8_t, uint16_t> restore_wanted_;
    Origin restore_origin_;
    Clock::time_point restore_deadline_{};
    std::size_t restore_tries_ = 0;
    std::size_t restore_unanswered_ = 0;  // reads of this try still out
    bool restore_try_failed_ = false;
    uint64_t restore_generation_ = 0;
    Timer restore_timer_;
    // watch(): interval by code and asker.
    std::map<uint8_t, std::map<std::string, unsigned>> polls_;
    std::map<uint8_t, Clock::time_point> next_poll_;
    Timer poll_timer_;
};

}  // namespace vcpctl::service
