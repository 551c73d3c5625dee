// An emulated monitor on an emulated I2C bus: a DDC/CI responder of our own
// behind /dev/i2c-N, answering i2c-dev's ioctl, read and write calls as the
// kernel and a display would, under umockdev (testbed.h attaches it).
//
// It enforces the standard's timing: a reply read sooner than the mandated
// wait after its request gets a Null message, and a command that comes
// sooner than 50 ms after a Set VCP is ignored. It also sees interleaving:
// a message from one client (an open() of the bus) while the reply to
// another client's request waits to be read, which a host that locks the
// bus for each exchange never sends. Each such event is a violation; tests
// assert that there are none. It can misbehave as real monitors do (faults
// below), and it counts every exchange, so a test that silently bypasses it
// fails its counts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vcpb::emulator {

using Clock = std::chrono::steady_clock;

// What a display does with a Set VCP of a feature: real ones sometimes
// drop a write, take it and put their own value back, or keep a value one off.
enum class OnSet {
    take,        // the value is the new current value
    ignore,      // the Set is acknowledged and nothing changes
    revert,      // the value takes, and 30 ms later the old one is back
    off_by_one,  // the current value becomes the value written less one
};

struct Feature {
    uint16_t current = 0;
    uint16_t maximum = 100;
    bool momentary = false;
    OnSet on_set = OnSet::take;
    // revert: the value to go back to, and when (set by the responder).
    uint16_t reverts_to = 0;
    std::optional<Clock::time_point> revert_at = std::nullopt;
};

// One-shot misbehaviours, each taken by the next reply read from 0x37 (or,
// for nack_write, the next write to it).
enum class Fault {
    corrupt_checksum,  // the reply's checksum byte is wrong
    null_message,      // a Null message instead of the reply
    short_read,        // the reply stops half way (read() gives fewer bytes; I2C_RDWR reads 0xFF)
    nack_write,        // the next write to 0x37 is not acknowledged
    nack_read,         // the read is not acknowledged
    wrong_source,      // the first byte is not 0x6E
    wrong_opcode,      // a reply of another kind
    wrong_offset,      // a capabilities fragment for another offset
    all_ones,          // nothing drives the bus: every byte 0xFF
};

struct Violation {
    std::string what;
};

// What the responder saw; read under the monitor's lock (snapshot()).
struct Stats {
    unsigned requests = 0;       // well-formed DDC/CI messages to 0x37, timely or not
    unsigned gets = 0;           // Get VCP requests acted on
    unsigned sets = 0;           // Set VCP requests acted on
    unsigned capabilities = 0;   // Capabilities Requests acted on
    unsigned replies = 0;        // replies read in full (not Null messages)
    unsigned null_replies = 0;   // Null messages given (not ready, nothing pending, faults)
    unsigned other_writes = 0;   // writes to 0x37 that are no DDC/CI message (probes)
    unsigned edid_reads = 0;     // reads at 0x50
    unsigned rdwr_calls = 0;     // I2C_RDWR ioctls that were carried out
    unsigned rdwr_refused = 0;   // I2C_RDWR ioctls refused (refuse_rdwr)
    unsigned plain_transfers = 0;  // read() and write() calls
    unsigned nacks = 0;
    unsigned opens = 0, closes = 0;
    std::vector<Violation> violations;
    std::vector<std::pair<uint8_t, uint16_t>> set_log;  // every Set VCP acted on
    unsigned while_dead = 0;  // transfers to 0x37 while DDC/CI was dead (go_dead_for)
    unsigned sets_while_dead = 0;  // of which Set VCP requests
};

class Monitor {
   public:
    // What the display is; change it before the first access, or under
    // with_lock() while clients run.
    std::map<uint8_t, Feature> vcp;
    std::string capabilities;
    std::vector<uint8_t> edid;        // answered at 0x50 (256 bytes are read as 2 blocks)
    bool answers_ddc = true;          // false: nothing at 0x37 (DDC/CI off, a dock that strips it)
    bool answers_edid = true;         // false: nothing at 0x50
    bool unsupported_as_null = false; // unsupported codes get a Null message, not result code 01
    int ready_ms = 0;                 // the reply is ready this long after the mandated wait
    std::size_t fragment_size = 32;   // text bytes per capabilities fragment
    bool refuse_rdwr = false;         // the driver refuses I2C_RDWR (as NVIDIA's does)
    int refuse_errno = 22;            // EINVAL
    bool claims_i2c = true;           // I2C_FUNCS reports I2C_FUNC_I2C
    unsigned bus_hz = 0;              // nonzero: transfers take their time at this clock
    // Replies are not ready until that monitor has had a request: a test's
    // proof that two buses are served at once. One direction only (each
    // monitor's lock is taken inside the other's).
    Monitor *ready_after_request_to = nullptr;

    // DDC/CI dead for a while, as after a wake: nothing at 0x37 acknowledges
    // (ack_with_null false), or every write is acknowledged and ignored and
    // every read gives a Null message (true). The EDID still answers.
    void go_dead_for(Clock::duration how_long, bool ack_with_null = false);
    // When DDC/CI answers again (epoch when it never went dead).
    Clock::time_point alive_again();

    void queue(Fault fault, int times = 1);
    void with_lock(const std::function<void(Monitor &)> &change);
    Stats snapshot();
    // Waits until pred holds for the stats, at most timeout; false when it
    // did not.
    bool wait_for(const std::function<bool(const Stats &)> &pred, std::chrono::milliseconds timeout);
    // When the last Set VCP was acted on (epoch when none).
    Clock::time_point last_set();

    // The responder's entry points, called by the i2c-dev emulation (one
    // client per open()). Each returns 0 or an errno; reads fill *got.
    int on_write(int client, uint8_t address, const uint8_t *bytes, std::size_t size, bool plain);
    int on_read(int client, uint8_t address, uint8_t *bytes, std::size_t size, std::size_t *got, bool plain);
    bool rdwr_refused();
    unsigned long functionality();
    void count_open();
    void count_close(int client);
    void count_rdwr();

   private:
    void ddc_write(int client, const uint8_t *bytes, std::size_t size, Clock::time_point now);
    void transfer_time(std::size_t bytes);
    std::vector<uint8_t> frame(const std::vector<uint8_t> &payload) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    Stats stats_;
    std::deque<Fault> faults_;
    struct Pending {
        std::vector<uint8_t> reply;
        Clock::time_point mandated;  // the earliest the host may read it
        Clock::time_point ready;     // the earliest this display has it
        bool valid = false;
        bool capabilities = false;
    } pending_;
    Clock::time_point last_set_{};
    Clock::time_point dead_until_{};
    bool dead_acks_ = false;
    bool dead(Clock::time_point now) const { return now < dead_until_; }
    bool any_set_ = false;
    // The client whose request awaits its reply read, from the request to
    // that client's next read at 0x37 (or its close); -1 when none.
    int awaiting_ = -1;
    std::map<int, uint8_t> edid_offset_;
};

}  // namespace vcpb::emulator
