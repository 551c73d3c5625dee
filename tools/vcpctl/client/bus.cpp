/*
 * Turns calls into sd-bus messages and whatever comes back into JSON. Bus::message builds the
 * message for both call and send, with append writing each typed argument; replies and signals are
 * read by the same read_arguments, whose Reader walks the body recursively. Signals are not handed
 * over as they arrive: on_signal parses them inside sd_bus_process and queues them in signals_,
 * and next_signal takes them from the front. lost_ is shared by these paths and never cleared:
 * once it is set, call and send refuse at once, while next_signal still hands out what was queued.
 */
#include "client/bus.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/linux/door.h"

namespace vcpctl::client {

namespace {

namespace os = vcpb::platform::linux_os::door;

const os::SdBus &sd() { return *os::sd_bus(); }

// Arguments start at depth 0 and a value at depth 16 is still read, so a number inside 16 nested
// containers passes and inside 17 fails.
constexpr int kDeepest = 16;
// Counted over the whole message: containers count as well as what they hold, dictionary keys do
// not. An array of 128 bytes costs 129.
constexpr std::size_t kMostItems = 65536;
constexpr std::size_t kLongestString = 1 << 20;

// The read position lives in the message, so a step that fails midway leaves it inside some
// container; callers then give up on the whole message.
struct Reader {
    sd_bus_message *m;
    std::size_t items = 0;

    // A number of the D-Bus type `type`, read as T.
    template <class T>
    bool number(char type, Json *out) {
        // T must have exactly the width of the D-Bus type, since sd-bus writes that many bytes
        // through the pointer.
        T v = 0;
        if (sd().sd_bus_message_read_basic(m, type, &v) <= 0) return false;
        *out = v;
        return true;
    }

    bool basic(char type, Json *out) {
        const os::SdBus &s = sd();
        switch (type) {
            case 'y': return number<uint8_t>(type, out);
            case 'b': {
                // sd-bus stores a D-Bus boolean as an int; a C++ bool would be too small for what
                // it writes.
                int v = 0;
                if (s.sd_bus_message_read_basic(m, type, &v) <= 0) return false;
                *out = v != 0;
                return true;
            }
            case 'n': return number<int16_t>(type, out);
            case 'q': return number<uint16_t>(type, out);
            case 'i': return number<int32_t>(type, out);
            case 'u': return number<uint32_t>(type, out);
            case 'x': return number<int64_t>(type, out);
            case 't': return number<uint64_t>(type, out);
            case 'd': return number<double>(type, out);
            case 's':
            case 'o':
            case 'g': {
                const char *v = nullptr;
                if (s.sd_bus_message_read_basic(m, type, &v) <= 0 || !v) return false;
                // Looking one byte past the limit tells a string of exactly 1048576 bytes, which
                // passes, from a longer one without measuring all of it.
                std::size_t n = strnlen(v, kLongestString + 1);
                if (n > kLongestString) return false;
                *out = std::string(v, n);
                return true;
            }
            case 'h':  // a descriptor: nothing of ours takes one
                // Skipping still moves the read position past the descriptor, so the values after
                // it stay readable; null holds its place.
                return s.sd_bus_message_skip(m, "h") >= 0 && (*out = nullptr, true);
            default:
                return false;
        }
    }

    // The next complete value; false at the end of the container or on a
    // value out of bounds.
    bool value(Json *out, int depth) {
        if (depth > kDeepest || ++items > kMostItems) return false;
        const os::SdBus &s = sd();
        char type = 0;
        const char *contents = nullptr;
        if (s.sd_bus_message_peek_type(m, &type, &contents) <= 0) return false;
        switch (type) {
            case 'a': {
                if (!contents) return false;
                if (!strcmp(contents, "y")) {  // bytes, at once (an EDID)
                    const void *data = nullptr;
                    std::size_t size = 0;
                    if (s.sd_bus_message_read_array(m, 'y', &data, &size) < 0) return false;
                    // These bytes do not pass through value(), so they are added to the count
                    // here, before the JSON array is built.
                    if ((items += size) > kMostItems) return false;
                    *out = Json::array();
                    for (std::size_t i = 0; i < size; ++i) out->push_back(static_cast<const uint8_t *>(data)[i]);
                    return true;
                }
                if (s.sd_bus_message_enter_container(m, 'a', contents) <= 0) return false;
                bool dictionary = contents[0] == '{';
                *out = dictionary ? Json::object() : Json::array();
                std::string entry(contents);
                // Strips the braces: "{sv}" has 4 characters, so 2 are taken from index 1, leaving
                // "sv" as the signature of one entry.
                if (dictionary) entry = entry.substr(1, entry.size() - 2);
                for (;;) {
                    if (dictionary) {
                        int r = s.sd_bus_message_enter_container(m, 'e', entry.c_str());
                        if (r < 0) return false;
                        if (r == 0) break;
                        Json key, item;
                        // D-Bus allows only basic types as keys, so basic reads them. JSON keys
                        // are text, so a key 5 becomes "5"; of two equal keys the later value
                        // stays.
                        if (!basic(entry[0], &key) || !value(&item, depth + 1)) return false;
                        (*out)[key.is_string() ? key.get<std::string>() : key.dump()] = std::move(item);
                        if (s.sd_bus_message_exit_container(m) < 0) return false;
                    } else {
                        char next = 0;
                        // value() returns false both at the end and on an error, so the end is
                        // looked for first.
                        int r = s.sd_bus_message_peek_type(m, &next, nullptr);
                        if (r < 0) return false;
                        if (r == 0) break;
                        Json item;
                        if (!value(&item, depth + 1)) return false;
                        out->push_back(std::move(item));
                    }
                }
                return s.sd_bus_message_exit_container(m) >= 0;
            }
            case 'v':
            case 'r': {
                if (s.sd_bus_message_enter_container(m, type, contents) <= 0) return false;
                // A variant adds no layer to the JSON but costs a depth and an item: one holding
                // the number 7 becomes 7 and counts 2.
                if (type == 'v') {
                    if (!value(out, depth + 1)) return false;
                } else {
                    *out = Json::array();
                    for (;;) {
                        char next = 0;
                        int r = s.sd_bus_message_peek_type(m, &next, nullptr);
                        if (r < 0) return false;
                        if (r == 0) break;
                        Json item;
                        if (!value(&item, depth + 1)) return false;
                        out->push_back(std::move(item));
                    }
                }
                return s.sd_bus_message_exit_container(m) >= 0;
            }
            default:
                return basic(type, out);
        }
    }
};

// Writes one argument at the end of the message, calling itself for dictionary values. The type
// string and the variant's alternative must agree, as Arg's makers pair them, or std::get throws.
// After a false the message is half written and fit only for release.
bool append(sd_bus_message *m, const Arg &a) {
    const os::SdBus &s = sd();
    if (a.type == "as") {
        if (s.sd_bus_message_open_container(m, 'a', "s") < 0) return false;
        for (auto &text : std::get<std::vector<std::string>>(a.value))
            if (s.sd_bus_message_append_basic(m, 's', text.c_str()) < 0) return false;
        return s.sd_bus_message_close_container(m) >= 0;
    }
    if (a.type == "a{sv}") {
        if (s.sd_bus_message_open_container(m, 'a', "{sv}") < 0) return false;
        for (auto &[key, item] : std::get<std::vector<std::pair<std::string, Arg>>>(a.value)) {
            // An entry holds a text key and a variant whose signature is the item's own type. The
            // two closes undo the opens innermost first: variant, then entry.
            if (s.sd_bus_message_open_container(m, 'e', "sv") < 0 ||
                s.sd_bus_message_append_basic(m, 's', key.c_str()) < 0 ||
                s.sd_bus_message_open_container(m, 'v', item.type.c_str()) < 0 || !append(m, item) ||
                s.sd_bus_message_close_container(m) < 0 || s.sd_bus_message_close_container(m) < 0)
                return false;
        }
        return s.sd_bus_message_close_container(m) >= 0;
    }
    if (a.type.size() != 1) return false;
    char type = a.type[0];
    switch (type) {
        // Unsigned numbers share one 64-bit alternative and are narrowed here, because sd-bus
        // reads exactly the type's width from the pointer.
        case 'y': {
            uint8_t v = static_cast<uint8_t>(std::get<uint64_t>(a.value));
            return s.sd_bus_message_append_basic(m, type, &v) >= 0;
        }
        case 'q': {
            uint16_t v = static_cast<uint16_t>(std::get<uint64_t>(a.value));
            return s.sd_bus_message_append_basic(m, type, &v) >= 0;
        }
        case 'u': {
            uint32_t v = static_cast<uint32_t>(std::get<uint64_t>(a.value));
            return s.sd_bus_message_append_basic(m, type, &v) >= 0;
        }
        case 'i': {
            int32_t v = static_cast<int32_t>(std::get<int64_t>(a.value));
            return s.sd_bus_message_append_basic(m, type, &v) >= 0;
        }
        case 'b': {
            int v = std::get<bool>(a.value) ? 1 : 0;
            return s.sd_bus_message_append_basic(m, type, &v) >= 0;
        }
        case 'd': {
            double v = std::get<double>(a.value);
            return s.sd_bus_message_append_basic(m, type, &v) >= 0;
        }
        case 's':
        case 'o':
            return s.sd_bus_message_append_basic(m, type, std::get<std::string>(a.value).c_str()) >= 0;
        default:
            return false;
    }
}

std::string error_text(int r) { return strerror(r < 0 ? -r : r); }

}  // namespace

bool no_such_service(const std::string &error) {
    return error == "org.freedesktop.DBus.Error.ServiceUnknown" || error == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

bool timed_out(const std::string &error) {
    return error == "org.freedesktop.DBus.Error.NoReply" || error == "org.freedesktop.DBus.Error.Timeout" ||
           error == "org.freedesktop.DBus.Error.TimedOut";
}

// One Reader serves all arguments, so the item bound covers the message as a whole. A bad third
// argument discards the first two as well, while a message without arguments gives an empty array.
std::optional<Json> read_arguments(sd_bus_message *m) {
    Reader reader{m};
    Json values = Json::array();
    for (;;) {
        char type = 0;
        int r = sd().sd_bus_message_peek_type(m, &type, nullptr);
        if (r < 0) return std::nullopt;
        if (r == 0) return values;
        Json item;
        if (!reader.value(&item, 0)) return std::nullopt;
        values.push_back(std::move(item));
    }
}

Bus::Opening Bus::open_session() {
    Opening opening;
    os::dbus::Connection c = os::dbus::connect_bus(os::dbus::BusKind::session);
    if (!c.bus) {
        opening.problem = c.problem;
        return opening;
    }
    // From here the Bus owns the connection, so the early return below closes it through the
    // destructor.
    std::unique_ptr<Bus> bus(new Bus(c.bus));
    const char *unique = nullptr;
    if (int r = sd().sd_bus_get_unique_name(c.bus, &unique); r < 0 || !unique) {
        opening.problem = "no answer from the bus: " + error_text(r);
        return opening;
    }
    bus->unique_name_ = unique;
    opening.bus = std::move(bus);
    return opening;
}

Bus::~Bus() {
    // Slots go first: they carry a pointer to this Bus for on_signal. The flush that follows
    // writes out what send may have left queued.
    for (auto *slot : matches_) sd().sd_bus_slot_unref(slot);
    sd().sd_bus_flush_close_unref(bus_);
}

// The caller owns the returned message and must unref it; on null, error holds the reason and
// nothing is left to release.
sd_bus_message *Bus::message(const Call &call, std::string *error) {
    const os::SdBus &s = sd();
    sd_bus_message *m = nullptr;
    int r = s.sd_bus_message_new_method_call(bus_, &m, call.destination.c_str(), call.path.c_str(),
                                             call.interface.c_str(), call.member.c_str());
    if (r < 0) {
        *error = error_text(r);
        return nullptr;
    }
    if (!call.start_service) s.sd_bus_message_set_auto_start(m, 0);
    for (auto &a : call.args) {
        if (!append(m, a)) {
            s.sd_bus_message_unref(m);
            *error = "an argument could not be written";
            return nullptr;
        }
    }
    return m;
}

Reply Bus::call(const Call &call) {
    Reply reply;
    if (lost_) {
        reply.error = "org.freedesktop.DBus.Error.Disconnected";
        reply.message = "the connection to the session bus is lost";
        return reply;
    }
    const os::SdBus &s = sd();
    sd_bus_message *m = message(call, &reply.message);
    if (!m) {
        reply.error = "org.freedesktop.DBus.Error.InvalidArgs";
        return reply;
    }
    sd_bus_error e{};
    sd_bus_message *answer = nullptr;
    // sd-bus counts in microseconds, so 2000 ms becomes 2000000. It takes 0 as its own default
    // timeout, so zero and negative bounds become 1 ms.
    int r = s.sd_bus_call(bus_, m, uint64_t(call.timeout_ms > 0 ? call.timeout_ms : 1) * 1000, &e, &answer);
    s.sd_bus_message_unref(m);
    if (r < 0) {
        reply.error = e.name ? e.name : "";
        reply.message = e.message ? e.message : error_text(r);
        // A call that could not be made at all, as opposed to an error reply.
        if (reply.error.empty()) {
            reply.error = r == -ETIMEDOUT ? "org.freedesktop.DBus.Error.Timeout" : "org.freedesktop.DBus.Error.Failed";
            if (r == -ECONNRESET || r == -ENOTCONN) lost_ = true;
        }
    } else if (auto values = read_arguments(answer)) {
        reply.ok = true;
        reply.values = std::move(*values);
    } else {
        reply.error = "org.freedesktop.DBus.Error.InvalidSignature";
        reply.message = "a reply beyond the bounds this client reads";
    }
    // Freed only now, since the error's name and text had to be copied into the reply first.
    s.sd_bus_error_free(&e);
    if (answer) s.sd_bus_message_unref(answer);
    return reply;
}

// True means sd-bus accepted the message, not that the peer handled it. The call's timeout_ms
// plays no part.
bool Bus::send(const Call &call) {
    if (lost_) return false;
    const os::SdBus &s = sd();
    std::string error;
    sd_bus_message *m = message(call, &error);
    if (!m) return false;
    s.sd_bus_message_set_expect_reply(m, 0);
    int r = s.sd_bus_send(bus_, m, nullptr);
    s.sd_bus_message_unref(m);
    return r >= 0;
}

// Has to be in vcpctl::client itself, not the unnamed namespace: that is the type Bus's friend
// declaration names, and on_signal needs the private queue.
struct SignalSink {
    static int on_signal(sd_bus_message *m, void *userdata, sd_bus_error *);
};

// Runs inside sd_bus_process. Returning 0 in each case lets sd-bus go on with its other handlers.
// With 4096 signals waiting, the new one is dropped and the older ones are kept.
int SignalSink::on_signal(sd_bus_message *m, void *userdata, sd_bus_error *) {
    auto *bus = static_cast<Bus *>(userdata);
    const os::SdBus &s = sd();
    Signal signal;
    auto text = [](const char *t) { return t ? std::string(t) : std::string(); };
    signal.sender = text(s.sd_bus_message_get_sender(m));
    signal.path = text(s.sd_bus_message_get_path(m));
    signal.interface = text(s.sd_bus_message_get_interface(m));
    signal.member = text(s.sd_bus_message_get_member(m));
    auto args = read_arguments(m);
    if (!args) return 0;  // beyond the bounds: not a signal of any peer we know
    signal.args = std::move(*args);
    // A listener that stopped reading must not grow without bound.
    if (bus->signals_.size() < 4096) bus->signals_.push_back(std::move(signal));
    return 0;
}

// Passes this as the handler's userdata, so the Bus must stay at one address while a match is
// held; it cannot be copied, and open_session puts it on the heap.
bool Bus::add_match(const std::string &rule, std::string *error) {
    sd_bus_slot *slot = nullptr;
    int r = sd().sd_bus_add_match(bus_, &slot, rule.c_str(), SignalSink::on_signal, this);
    if (r < 0) {
        if (error) *error = error_text(r);
        return false;
    }
    matches_.push_back(slot);
    return true;
}

// Each round first hands out a queued signal, then lets sd-bus process a step, and only when
// nothing is ready looks at the clock and sleeps. With timeout_ms 0 it takes in what has already
// arrived and does not sleep.
std::optional<Signal> Bus::next_signal(int timeout_ms) {
    const os::SdBus &s = sd();
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    auto elapsed_ms = [&] {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still adds up: from 1.9 s to 3.1 s gives 2000 -
        // 800 = 1200.
        return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    };
    for (;;) {
        if (!signals_.empty()) {
            Signal next = std::move(signals_.front());
            signals_.pop_front();
            return next;
        }
        if (lost_) return std::nullopt;
        int r = s.sd_bus_process(bus_, nullptr);
        if (r < 0) {
            lost_ = true;
            continue;
        }
        if (r > 0) continue;
        uint64_t wait = UINT64_MAX;
        if (timeout_ms >= 0) {
            // Worked out anew each round, so messages that wake the loop without yielding a signal
            // do not restart the wait: of 500 ms, 180 already spent leaves 320.
            long left = timeout_ms - elapsed_ms();
            if (left <= 0) return std::nullopt;
            wait = uint64_t(left) * 1000;
        }
        if (s.sd_bus_wait(bus_, wait) < 0) lost_ = true;
    }
}

}  // namespace vcpctl::client
