/*
 * Plays the display's end of an I2C bus: a write at 0x37 is parsed into a framed reply kept in
 * pending_, and a later read at 0x37 hands that reply out if enough time has passed, or a Null
 * message if not. Writes at 0x50 set a per-client offset from which reads there continue. Clients
 * on several threads share one state under mutex_; the methods called from outside take it
 * themselves, while ddc_write and frame take no lock and ddc_write relies on its caller holding
 * it. Misbehaviour comes from three sources: the queued faults, the dead period and the public
 * settings.
 */
#include "monitor.h"

#include <linux/i2c.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace vcpb::emulator {

namespace {

constexpr uint8_t kDdc = 0x37, kEdid = 0x50;
constexpr auto kGetWait = std::chrono::milliseconds(40);
constexpr auto kCapabilitiesWait = std::chrono::milliseconds(50);
constexpr auto kAfterSet = std::chrono::milliseconds(50);
// Shorter than kAfterSet, so by the time a Get is accepted after a reverting Set, the old value is
// due back.
constexpr auto kRevertAfter = std::chrono::milliseconds(30);

// A frame with an empty payload; its checksum is 0x50 ^ 0x6E ^ 0x80 = 0xBE, the same sum frame()
// makes.
const std::vector<uint8_t> kNull = {0x6E, 0x80, 0xBE};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string hex(unsigned v) {
    char t[8];
    std::snprintf(t, sizeof t, "0x%02X", v);
    return t;
}

}  // namespace

// Drops the prepared reply too, so a request made before the dead period cannot be answered after
// it. The period ends by the clock alone, and a second call replaces the end time instead of
// adding to it.
void Monitor::go_dead_for(Clock::duration how_long, bool ack_with_null) {
    std::lock_guard<std::mutex> lock(mutex_);
    dead_until_ = Clock::now() + how_long;
    dead_acks_ = ack_with_null;
    pending_.valid = false;
}

Clock::time_point Monitor::alive_again() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dead_until_;
}

void Monitor::queue(Fault fault, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < times; ++i) faults_.push_back(fault);
}

// The callback may change the public fields but must not call a method that locks, such as queue()
// or snapshot(): mutex_ is not recursive.
void Monitor::with_lock(const std::function<void(Monitor &)> &change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(*this);
}

Stats Monitor::snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

// The predicate runs with mutex_ held, so it must look only at the Stats it is given and not call
// back into the monitor.
bool Monitor::wait_for(const std::function<bool(const Stats &)> &pred, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(stats_); });
}

Clock::time_point Monitor::last_set() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_set_;
}

// The checksum starts from 0x50, a virtual host address that is not sent, and covers all bytes
// before the last. The length shares its byte with the 0x80 flag, so a payload must stay under 128
// bytes.
std::vector<uint8_t> Monitor::frame(const std::vector<uint8_t> &payload) const {
    // Sized at once: growing a vector from an initialiser list draws a
    // false -Warray-bounds from GCC 12 at -O2.
    std::vector<uint8_t> b(payload.size() + 3);
    b[0] = 0x6E;
    b[1] = static_cast<uint8_t>(0x80 | payload.size());
    std::copy(payload.begin(), payload.end(), b.begin() + 2);
    uint8_t chk = 0x50;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) chk ^= b[i];
    b.back() = chk;
    return b;
}

void Monitor::transfer_time(std::size_t bytes) {
    // Address byte and data bytes, nine clocks each, plus start and stop.
    if (!bus_hz) return;
    // Multiplying before dividing keeps the precision: 5 bytes at 100000 Hz are 6 * 9 + 2 = 56
    // clocks, or 560000 ns.
    auto clocks = (bytes + 1) * 9 + 2;
    std::this_thread::sleep_for(std::chrono::nanoseconds(clocks * 1000000000ull / bus_hz));
}

// Runs with mutex_ held by on_write. A Get for code 0x10 arrives as 51 82 01 10 AC: the low bits
// of 82 give 2 payload bytes, plus 3 makes the size of 5, and 6E ^ 51 ^ 82 ^ 01 ^ 10 = AC.
void Monitor::ddc_write(int client, const uint8_t *bytes, std::size_t size, Clock::time_point now) {
    // A DDC/CI message: 51 80|n payload chk, chk = XOR of 0x6E and the rest.
    bool message = size >= 3 && bytes[0] == 0x51 && (bytes[1] & 0x80) && (bytes[1] & 0x7F) + 3u == size;
    if (message) {
        uint8_t chk = 0x6E;
        for (std::size_t i = 0; i + 1 < size; ++i) chk ^= bytes[i];
        // A bare 51 80 chk passes the length test but has no command byte, so it is counted with
        // the other writes.
        message = chk == bytes[size - 1] && size > 3;
    }
    if (!message) {
        ++stats_.other_writes;
        return;
    }
    ++stats_.requests;
    // any_set_ keeps the initial zero of last_set_ from passing for a real Set. An ignored command
    // does not move last_set_, so it does not prolong the wait.
    if (any_set_ && now - last_set_ < kAfterSet) {
        stats_.violations.push_back({"command " + hex(bytes[2]) + " " + std::to_string(ms(now - last_set_)) +
                                     " ms after a Set VCP: ignored"});
        pending_.valid = false;
        return;
    }
    const uint8_t *p = bytes + 2;
    std::size_t n = size - 3;
    // A new request discards a reply not yet read, even when the checks on its length below then
    // reject it.
    pending_ = Pending{};
    switch (p[0]) {
        case 0x01: {  // Get VCP Feature
            if (n != 2) return;
            ++stats_.gets;
            auto it = vcp.find(p[1]);
            if (it == vcp.end()) {
                if (unsupported_as_null)
                    pending_.reply = kNull;
                else
                    pending_.reply = frame({0x02, 0x01, p[1], 0x00, 0x00, 0x00, 0x00, 0x00});
            } else {
                Feature &f = it->second;
                // The revert is carried out lazily, by the first Get after its time. With 50
                // current and 80 written, the field holds 80 until that Get, which restores 50 and
                // reports it.
                if (f.revert_at && now >= *f.revert_at) {
                    f.current = f.reverts_to;
                    f.revert_at.reset();
                }
                pending_.reply = frame({0x02, 0x00, p[1], static_cast<uint8_t>(f.momentary ? 1 : 0),
                                        static_cast<uint8_t>(f.maximum >> 8), static_cast<uint8_t>(f.maximum),
                                        static_cast<uint8_t>(f.current >> 8), static_cast<uint8_t>(f.current)});
            }
            pending_.mandated = now + kGetWait;
            // Two deadlines: with ready_ms 20, a read 30 ms after a Get is a violation, one at 45
            // ms is permitted but gets a Null message, and one at 60 ms gets the reply.
            pending_.ready = pending_.mandated + std::chrono::milliseconds(ready_ms);
            pending_.valid = true;
            awaiting_ = client;
            return;
        }
        case 0x03: {  // Set VCP Feature
            if (n != 4) return;
            ++stats_.sets;
            uint16_t value = static_cast<uint16_t>((p[2] << 8) | p[3]);
            // Logged before the lookup, so a Set of a code the display lacks is recorded as well
            // and also starts the 50 ms wait.
            stats_.set_log.emplace_back(p[1], value);
            auto it = vcp.find(p[1]);
            if (it != vcp.end()) {
                Feature &f = it->second;
                switch (f.on_set) {
                    case OnSet::take: f.current = value; break;
                    case OnSet::ignore: break;
                    case OnSet::revert:
                        f.reverts_to = f.current;
                        f.revert_at = now + kRevertAfter;
                        f.current = value;
                        break;
                    case OnSet::off_by_one: f.current = static_cast<uint16_t>(value ? value - 1 : 0); break;
                }
            }
            last_set_ = now;
            any_set_ = true;
            return;
        }
        case 0xF3: {  // Capabilities Request
            if (n != 3) return;
            ++stats_.capabilities;
            std::size_t offset = static_cast<std::size_t>((p[1] << 8) | p[2]);
            // With 70 bytes of text and fragments of 32, offsets 0, 32 and 64 give 32, 32 and 6
            // bytes. Offset 70 or beyond gives an empty fragment, which tells the host that the
            // text has ended.
            std::size_t take = offset < capabilities.size() ? std::min(fragment_size, capabilities.size() - offset) : 0;
            std::vector<uint8_t> payload(3 + take);
            payload[0] = 0xE3;
            payload[1] = p[1];
            payload[2] = p[2];
            // Past the end the source falls back to begin(), since forming an iterator beyond
            // end() is undefined even when nothing is copied.
            std::copy_n(capabilities.begin() + static_cast<long>(offset < capabilities.size() ? offset : 0), take,
                        payload.begin() + 3);
            pending_.reply = frame(payload);
            pending_.mandated = now + kCapabilitiesWait;
            pending_.ready = pending_.mandated + std::chrono::milliseconds(ready_ms);
            pending_.valid = true;
            pending_.capabilities = true;
            awaiting_ = client;
            return;
        }
        default:
            return;  // a command this display does not know: no reply
    }
}

int Monitor::on_write(int client, uint8_t address, const uint8_t *bytes, std::size_t size, bool plain) {
    // Taken before the simulated bus time, so the waits count from the start of a transfer. The
    // sleep comes before the lock, so a slow transfer does not hold up other callers.
    auto now = Clock::now();
    transfer_time(size);
    std::lock_guard<std::mutex> lock(mutex_);
    if (plain) ++stats_.plain_transfers;
    if (awaiting_ >= 0 && awaiting_ != client) {
        stats_.violations.push_back({"a write to " + hex(address) + " from client " + std::to_string(client) +
                                     " while client " + std::to_string(awaiting_) +
                                     " waits for its reply: two exchanges interleaved"});
        // Cleared so that one interruption is reported once, not again for each later write.
        awaiting_ = -1;
    }
    int result = 0;
    if (address == kEdid && answers_edid) {
        edid_offset_[client] = size ? bytes[0] : 0;
    } else if (address == kDdc && answers_ddc && dead(now)) {
        ++stats_.while_dead;
        if (size >= 3 && bytes[0] == 0x51 && bytes[2] == 0x03) ++stats_.sets_while_dead;
        if (!dead_acks_) {
            ++stats_.nacks;
            result = ENXIO;
        }
    } else if (address == kDdc && answers_ddc) {
        // Faults leave the queue strictly in order: a read fault at the front lets writes through
        // until a read takes it, and nack_write likewise waits for a write.
        if (!faults_.empty() && faults_.front() == Fault::nack_write) {
            faults_.pop_front();
            ++stats_.nacks;
            result = ENXIO;
        } else {
            ddc_write(client, bytes, size, now);
        }
    } else {
        ++stats_.nacks;
        result = ENXIO;
    }
    changed_.notify_all();
    return result;
}

int Monitor::on_read(int client, uint8_t address, uint8_t *bytes, std::size_t size, std::size_t *got, bool plain) {
    auto now = Clock::now();
    transfer_time(size);
    std::lock_guard<std::mutex> lock(mutex_);
    if (plain) ++stats_.plain_transfers;
    *got = 0;
    int result = 0;
    if (address == kEdid && answers_edid) {
        ++stats_.edid_reads;
        std::size_t offset = edid_offset_[client];
        // The offset wraps at the EDID's size, so reading 256 bytes of a 128-byte EDID yields the
        // block twice.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = edid.empty() ? 0xFF : edid[(offset + i) % edid.size()];
        edid_offset_[client] = static_cast<uint8_t>(offset + size);
        *got = size;
    } else if (address == kDdc && answers_ddc && dead(now)) {
        ++stats_.while_dead;
        if (awaiting_ == client) awaiting_ = -1;
        if (dead_acks_) {
            ++stats_.null_replies;
            std::memset(bytes, 0xFF, size);
            std::memcpy(bytes, kNull.data(), std::min(kNull.size(), size));
            *got = size;
        } else {
            ++stats_.nacks;
            result = ENXIO;
        }
    } else if (address == kDdc && answers_ddc) {
        if (awaiting_ == client) awaiting_ = -1;  // its exchange ends with this read, whatever it gives
        std::vector<uint8_t> reply = kNull;
        std::optional<Fault> fault;
        if (!faults_.empty() && faults_.front() != Fault::nack_write) {
            fault = faults_.front();
            faults_.pop_front();
        }
        if (fault == Fault::nack_read) {
            // Returns before pending_ is touched, so the host can retry the read and still get the
            // reply. This exit needs its own notify because it skips the one at the end.
            ++stats_.nacks;
            changed_.notify_all();
            return ENXIO;
        }
        // Too early a read leaves the reply pending, and a later one can still fetch it. The
        // request's time is not stored, so the message derives it by subtracting the wait from
        // mandated.
        if (pending_.valid && now < pending_.mandated) {
            stats_.violations.push_back({std::string(pending_.capabilities ? "capabilities" : "Get VCP") +
                                         " reply read " + std::to_string(ms(now - (pending_.mandated - (pending_.capabilities ? kCapabilitiesWait : kGetWait)))) +
                                         " ms after its request"});
        } else if (pending_.valid && now >= pending_.ready &&
                   (!ready_after_request_to || ready_after_request_to->snapshot().requests > 0)) {
            reply = pending_.reply;
            pending_.valid = false;
        }
        // Decided before the faults alter any bytes, so a Null message with a spoilt checksum
        // still counts as a Null.
        bool is_null = reply == kNull;
        std::size_t length = reply.size();
        if (fault) {
            switch (*fault) {
                case Fault::corrupt_checksum: reply.back() ^= 0x5A; break;
                case Fault::null_message: reply = kNull; is_null = true; length = reply.size(); break;
                case Fault::short_read: length = reply.size() / 2; break;
                case Fault::wrong_source: reply[0] = 0x6F; break;
                // Flipping the same bit in the checksum keeps it valid: 0x02 becomes 0x12, and
                // only a host that checks the opcode notices. A three-byte Null message has no
                // opcode and stays as it is.
                case Fault::wrong_opcode: if (reply.size() > 3) { reply[2] ^= 0x10; reply.back() ^= 0x10; } break;
                case Fault::wrong_offset:
                    // Byte 4 is the low byte of the offset in a capabilities reply, so 0x20
                    // becomes 0x21. In a Get reply the same byte is the feature code.
                    if (reply.size() > 5) { reply[4] ^= 0x01; reply.back() ^= 0x01; }
                    break;
                case Fault::all_ones: std::fill(reply.begin(), reply.end(), 0xFF); break;
                default: break;
            }
        }
        if (is_null)
            ++stats_.null_replies;
        else
            ++stats_.replies;
        std::memset(bytes, 0xFF, size);
        std::size_t n = std::min(length, size);
        std::memcpy(bytes, reply.data(), n);
        // Past the display's message the bus reads high; read() on a
        // driver that tells stops there.
        *got = plain && fault == Fault::short_read ? n : size;
    } else {
        ++stats_.nacks;
        result = ENXIO;
    }
    changed_.notify_all();
    return result;
}

bool Monitor::rdwr_refused() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuse_rdwr) ++stats_.rdwr_refused;
    return refuse_rdwr;
}

void Monitor::count_rdwr() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.rdwr_calls;
}

unsigned long Monitor::functionality() {
    std::lock_guard<std::mutex> lock(mutex_);
    return claims_i2c ? (I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL) : I2C_FUNC_SMBUS_EMUL;
}

void Monitor::count_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.opens;
    changed_.notify_all();
}

void Monitor::count_close(int client) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.closes;
    // A client that closes without reading its reply no longer holds the exchange open, so the
    // next client's write is not reported as interleaved.
    if (awaiting_ == client) awaiting_ = -1;
    changed_.notify_all();
}

}  // namespace vcpb::emulator
