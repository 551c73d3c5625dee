// What one monitor's worker does next: its capabilities once, the reads
// asked for, and the writes, where the latest value per code wins. One
// exchange is in flight at a time, and the next starts no sooner than the
// DDC/CI wait after the start of the one before (Windows' own calls may
// take that long already; then nothing is added). Plain state, no clock
// and no thread of its own: the worker brings the time and the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tray {

using Millis = int64_t;  // a steady clock's milliseconds

// The host's pause between two messages to a monitor: 50 ms after a Set VCP
// Feature, which is the longest the DDC/CI rules ask for.
constexpr Millis kExchangeGap = 50;

struct Job {
    enum Kind {
        capabilities,  // read the capabilities string
        read,          // read the code's current and maximum value
        write,         // write the value
        ensure,        // read, and write the value only where the monitor shows another
    };
    Kind kind = read;
    uint8_t code = 0;
    uint32_t value = 0;
    bool operator==(const Job &o) const { return kind == o.kind && code == o.code && value == o.value; }
};

class MonitorJobs {
   public:
    explicit MonitorJobs(Millis gap = kExchangeGap) : gap_(gap) {}

    void want_capabilities() { capabilities_ = true; }
    void want_read(uint8_t code);
    // A person's value: replaces whatever waits for the code.
    void set(uint8_t code, uint32_t value);
    // A value to bring back: replaces a waiting ensure, never a waiting write
    // (the person's newer value wins).
    void ensure(uint8_t code, uint32_t value);

    // The job to run now, taken off the list: the capabilities first, then
    // reads and writes in the order their codes were first asked for.
    // Nothing while one is in flight, before the gap since the last start
    // is over, or when nothing waits.
    std::optional<Job> start(Millis now);
    void finished() { in_flight_ = false; }

    // How long until start() gives a job, if one waits and none is in flight.
    std::optional<Millis> wait(Millis now) const;
    bool in_flight() const { return in_flight_; }
    bool empty() const { return !capabilities_ && pending_.empty(); }
    // The pending value of a code (a write or an ensure), if any.
    std::optional<uint32_t> pending_value(uint8_t code) const;
    // Values that were replaced before they reached the monitor.
    std::size_t replaced() const { return replaced_; }

   private:
    struct Pending {
        uint8_t code;
        bool read;               // a read is wanted
        std::optional<Job> job;  // a write or an ensure
    };
    Pending &slot(uint8_t code);

    Millis gap_;
    bool capabilities_ = false;
    bool in_flight_ = false;
    std::optional<Millis> last_start_;
    std::vector<Pending> pending_;
    std::size_t replaced_ = 0;
};

}  // namespace tray
