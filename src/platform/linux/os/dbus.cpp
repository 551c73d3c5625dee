/*
 * Talks to a D-Bus message bus through a table of sd-bus functions, for hosts that wait on one
 * descriptor and handle what arrives between waits. A connection is opened and its daemon's user
 * checked before a Bus takes it over; registrations then tie handlers to a peer's well-known name,
 * whose current owner is followed. Incoming messages travel from process() through the sd-bus
 * callbacks to deliver(), which compares the sender with that owner, reads the arguments and runs
 * the handler. Blocking calls run no handlers: what arrives meanwhile waits for process(). While
 * process() is at work depth_ is above zero, and removals and rearming are left to its end. Once
 * lost_ is set, it stays set.
 */
#include "platform/linux/os/dbus.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/linux/os/libraries.h"
#include "platform/linux/os/socket_peer.h"
#include "platform/linux/os/xdg.h"

namespace vcpb::platform::linux_os::dbus {

namespace {

constexpr const char *kBusName = "org.freedesktop.DBus";
// sd_bus_process steps taken per process() before the loop gets a turn;
// the rest waits for the next one.
constexpr int kStepsPerProcess = 64;

// Dereferences the table unchecked, so it may be used only after connect_bus() has found sd_bus()
// to be non-null; a Bus exists only after that.
const SdBus &sd() { return *linux_os::sd_bus(); }

// The peer's own error name and message say more than an errno, so they come first; r, a negative
// errno, serves when sd-bus filled in no name.
std::string error_text(const sd_bus_error &e, int r) {
    if (e.name) return std::string(e.name) + (e.message ? std::string(": ") + e.message : std::string());
    return strerror(-r);
}

// A unix:path= address for a socket path: bytes outside the few the
// address syntax takes as they are go as %XX.
std::string unix_address(const std::string &path) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "unix:path=";
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F too; a
    // negative char would index before the table.
    for (unsigned char c : path) {
        bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                     c == '_' || c == '/' || c == '.';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            // A comma, 0x2C, becomes %2c. Left as it is, it would end the path and begin another
            // key of the address.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Adds one argument of a basic type. False means that the value does not hold the type the
// signature asks for, or that sd-bus refused it; the message is then half built and the caller has
// to release it.
bool append(sd_bus_message *m, char type, const Value &v) {
    const SdBus &s = sd();
    switch (type) {
        case 'b': {
            if (!std::holds_alternative<bool>(v)) return false;
            // sd-bus reads a 'b' through a pointer to int; the address of a bool would make it
            // read past the end.
            int b = std::get<bool>(v) ? 1 : 0;
            return s.sd_bus_message_append_basic(m, 'b', &b) >= 0;
        }
        case 'i':
            return std::holds_alternative<int32_t>(v) && s.sd_bus_message_append_basic(m, 'i', &std::get<int32_t>(v)) >= 0;
        case 'u':
            return std::holds_alternative<uint32_t>(v) &&
                   s.sd_bus_message_append_basic(m, 'u', &std::get<uint32_t>(v)) >= 0;
        // For strings sd-bus takes the character pointer itself, not the address of one as with
        // numbers. Text for an 'o' must also be a valid object path, or sd-bus refuses it.
        case 's':
        case 'o':
            return std::holds_alternative<std::string>(v) &&
                   s.sd_bus_message_append_basic(m, type, std::get<std::string>(v).c_str()) >= 0;
        default:
            return false;
    }
}

// A variant's content, when it is of the types of PeerProperty; false for
// any other (the variant is then skipped whole) or a broken message.
bool read_variant(sd_bus_message *m, std::optional<PeerProperty> *out) {
    const SdBus &s = sd();
    char type = 0;
    const char *contents = nullptr;
    if (s.sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents) return false;
    // The length is tested first because strchr also finds the terminating null, so that an empty
    // signature would pass as a known type.
    if (strlen(contents) != 1 || !strchr("biusod", contents[0])) {
        // A skipped variant gives true with nothing in out, so callers look at both. One property
        // holding an array thus does not cost read_properties_changed() the rest of the message.
        out->reset();
        return s.sd_bus_message_skip(m, "v") >= 0;
    }
    char inner = contents[0];
    if (s.sd_bus_message_enter_container(m, 'v', contents) <= 0) return false;
    bool ok = true;
    switch (inner) {
        case 'b': {
            // An int again, since sd-bus writes a whole int for a 'b'.
            int b = 0;
            ok = s.sd_bus_message_read_basic(m, 'b', &b) > 0;
            *out = PeerProperty(b != 0);
            break;
        }
        case 'i': {
            int32_t i = 0;
            ok = s.sd_bus_message_read_basic(m, 'i', &i) > 0;
            *out = PeerProperty(i);
            break;
        }
        case 'u': {
            uint32_t u = 0;
            ok = s.sd_bus_message_read_basic(m, 'u', &u) > 0;
            *out = PeerProperty(u);
            break;
        }
        case 'd': {
            double d = 0;
            ok = s.sd_bus_message_read_basic(m, 'd', &d) > 0;
            *out = PeerProperty(d);
            break;
        }
        default: {
            const char *text = nullptr;
            // Serves 's' and 'o'. The text belongs to the message and is copied before that is
            // released. Counting stops one byte past the limit: a text of exactly kMaxStringBytes
            // passes, a longer one fails the read.
            ok = s.sd_bus_message_read_basic(m, inner, &text) > 0 && text && strnlen(text, kMaxStringBytes + 1) <= kMaxStringBytes;
            if (ok) *out = PeerProperty(std::string(text));
        }
    }
    // sd-bus refuses to leave a container that was not read to its end, and the entry around the
    // variant can be left only after this.
    return ok && s.sd_bus_message_exit_container(m) >= 0;
}

// PropertiesChanged's (sa{sv}as): the interface and the changed values of
// the types of PeerProperty; nothing when the message is not that.
std::optional<std::pair<std::string, PeerProperties>> read_properties_changed(sd_bus_message *m) {
    const SdBus &s = sd();
    const char *signature = s.sd_bus_message_get_signature(m, 1);
    // Comparing the whole signature first means the reads below meet the types they ask for. The
    // rewind starts them at the first argument, wherever an earlier reader stopped.
    if (!signature || strcmp(signature, "sa{sv}as") != 0 || s.sd_bus_message_rewind(m, 1) < 0) return std::nullopt;
    const char *interface = nullptr;
    if (s.sd_bus_message_read_basic(m, 's', &interface) <= 0 || !interface) return std::nullopt;
    std::pair<std::string, PeerProperties> out;
    out.first = interface;
    if (s.sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return std::nullopt;
    std::size_t count = 0;
    while (true) {
        int r = s.sd_bus_message_enter_container(m, 'e', "sv");
        if (r < 0) return std::nullopt;
        // Zero is the end of the array, while a negative result is a broken message.
        if (r == 0) break;
        // Counts entries of skipped types too, so the limit bounds the work and not just what is
        // kept. One entry too many gives up the whole message, not the surplus.
        if (++count > kMaxProperties) return std::nullopt;
        const char *name = nullptr;
        // A name of 255 bytes passes, one of 256 does not.
        if (s.sd_bus_message_read_basic(m, 's', &name) <= 0 || !name || strnlen(name, 256) >= 256) return std::nullopt;
        std::optional<PeerProperty> value;
        if (!read_variant(m, &value)) return std::nullopt;
        if (value) out.second[name] = *value;
        if (s.sd_bus_message_exit_container(m) < 0) return std::nullopt;
    }
    if (s.sd_bus_message_exit_container(m) < 0) return std::nullopt;
    // The closing array, the names of properties invalidated without a value, is left unread: a
    // handler hears of new values only.
    return out;
}

}  // namespace

// Reads a message's arguments all or nothing, from the first one. A null expected accepts any mix
// of the basic types below. No arguments give an empty list, not nothing, which is how the caller
// of a method with an empty reply sees success.
std::optional<Values> read_arguments(sd_bus_message *m, const char *expected) {
    const SdBus &s = sd();
    const char *signature = s.sd_bus_message_get_signature(m, 1);
    if (!signature) return std::nullopt;
    if (expected && strcmp(signature, expected) != 0) return std::nullopt;
    // One character is one argument for the types taken here, so the length is the count. A
    // container such as "as" may pass this test, but ends at the default case on its 'a'.
    if (strlen(signature) > kMaxArguments) return std::nullopt;
    if (s.sd_bus_message_rewind(m, 1) < 0) return std::nullopt;
    Values values;
    for (const char *t = signature; *t; ++t) {
        switch (*t) {
            case 'b': {
                int b = 0;
                if (s.sd_bus_message_read_basic(m, 'b', &b) <= 0) return std::nullopt;
                values.emplace_back(b != 0);
                break;
            }
            case 'i': {
                int32_t i = 0;
                if (s.sd_bus_message_read_basic(m, 'i', &i) <= 0) return std::nullopt;
                values.emplace_back(i);
                break;
            }
            case 'u': {
                uint32_t u = 0;
                if (s.sd_bus_message_read_basic(m, 'u', &u) <= 0) return std::nullopt;
                values.emplace_back(u);
                break;
            }
            case 's':
            case 'o': {
                const char *text = nullptr;
                if (s.sd_bus_message_read_basic(m, *t, &text) <= 0 || !text) return std::nullopt;
                // Looks at no more than one byte past the limit, so an overlong text is refused
                // without being measured or copied in full.
                std::size_t n = strnlen(text, kMaxStringBytes + 1);
                if (n > kMaxStringBytes) return std::nullopt;
                values.emplace_back(std::string(text, n));
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return values;
}

// ---- Registrations ----

Registration::~Registration() { reset(); }

// The source forgets its bus, so that its destructor does not remove the registration that now
// belongs to this one.
Registration::Registration(Registration &&other) noexcept : bus_(other.bus_), id_(other.id_) {
    other.bus_ = nullptr;
}

Registration &Registration::operator=(Registration &&other) noexcept {
    // Without this test, assigning an object to itself would remove its own registration.
    if (this != &other) {
        reset();
        bus_ = other.bus_;
        id_ = other.id_;
        other.bus_ = nullptr;
    }
    return *this;
}

// Calls into the Bus, which must therefore outlive its registrations: KWinSource declares its bus
// before its callback, so the callback is destroyed first. A second reset does nothing.
void Registration::reset() {
    if (bus_) bus_->remove(id_);
    bus_ = nullptr;
}

// ---- The bus ----

// A well-known name followed for the registrations bound to it.
struct Bus::Peer {
    // The callback receives only the Peer, and this leads back to the Bus. sd-bus keeps the Peer's
    // address, so it must stay where it is for as long as the slot exists.
    Bus *bus;
    std::string name;
    std::string owner;  // its unique name, empty while none
    sd_bus_slot *slot = nullptr;  // the NameOwnerChanged match
};

// One signal subscription, property watch or exported method. sd-bus holds its address as the
// callback's userdata, so the slot has to be released before the entry is freed.
struct Bus::Entry {
    Entry(bool method, const std::string &iface, const std::string &name, const std::string &args, Handler on_call)
        : is_method(method), interface(iface), member(name), signature(args), handler(std::move(on_call)) {}

    uint64_t id = 0;
    bool is_method;
    std::string peer, interface, member, signature;
    Handler handler;
    // A PropertiesChanged watch: `interface` is the one whose properties
    // are told, and this handler takes them.
    PropertiesHandler on_properties;
    Bus *bus = nullptr;
    sd_bus_slot *slot = nullptr;
    // Set by remove() during process(): the slot is still live then, so the callbacks pass the
    // entry over until process() erases it.
    bool removed = false;
};

// What sd-bus calls from within sd_bus_process(), with the address given at registration as
// userdata. Returning 0 leaves the message to other callbacks, 1 ends its handling.
struct Callbacks {
    static int name_owner_changed(sd_bus_message *m, void *userdata, sd_bus_error *) {
        auto *peer = static_cast<Bus::Peer *>(userdata);
        // Only the bus itself speaks as org.freedesktop.DBus; anyone may
        // send a look-alike NameOwnerChanged straight to us.
        const char *sender = sd().sd_bus_message_get_sender(m);
        auto args = read_arguments(m, "sss");
        if (!sender || strcmp(sender, kBusName) != 0 || !args) {
            peer->bus->drop(peer->name);
            return 0;
        }
        // The three strings are the name, its old owner and its new one. When KWin quits, the
        // third is empty, and deliver() then turns away messages in its name until a new owner is
        // told.
        if (std::get<std::string>((*args)[0]) == peer->name) peer->owner = std::get<std::string>((*args)[2]);
        return 0;
    }

    static int signal(sd_bus_message *m, void *userdata, sd_bus_error *) {
        auto *entry = static_cast<Bus::Entry *>(userdata);
        if (!entry->removed) entry->bus->deliver(*entry, m);
        return 0;
    }

    static int method(sd_bus_message *m, void *userdata, sd_bus_error *) {
        auto *entry = static_cast<Bus::Entry *>(userdata);
        // An object is registered for a path, not for a member, so several methods exported on one
        // path are offered the same call, and each picks out its own.
        if (entry->removed || !sd().sd_bus_message_is_method_call(m, entry->interface.c_str(), entry->member.c_str()))
            return 0;  // another registration's, or sd-bus answers that there is no such method
        entry->bus->deliver(*entry, m);
        // For a method deliver() replies whether it accepts the call or not, so sd-bus need not
        // answer.
        return 1;
    }
};

// Takes over the reference that connect_bus() obtained; the destructor gives it back.
Bus::Bus(::sd_bus *bus) : bus_(bus) {}

Bus::~Bus() {
    // The slots go first, as they point into entries and peers. The Bus must not be destroyed from
    // one of its handlers, since process() goes on using it after they return.
    for (auto &[id, entry] : entries_)
        if (entry->slot) sd().sd_bus_slot_unref(entry->slot);
    for (auto &[name, peer] : peers_)
        if (peer->slot) sd().sd_bus_slot_unref(peer->slot);
    sd().sd_bus_flush_close_unref(bus_);
    if (timer_ >= 0) close(timer_);
    if (epoll_ >= 0) close(epoll_);
}

// Finds the address, starts the connection and checks who is at the other end. A failure leaves
// its reason in problem; on success the caller owns c.bus.
Connection connect_bus(BusKind kind) {
    Connection c;
    const bool session = kind == BusKind::session;
    const char *variable = session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
    std::string address;
    // A variable set to nothing counts as not set.
    if (const char *given = getenv(variable); given && *given) {
        address = given;
    } else {
        std::string socket = "/run/dbus/system_bus_socket";
        if (session) {
            // Only in a runtime folder that is the user's own and private:
            // in a shared one, another user's bus may wait under that name.
            std::string problem;
            std::string runtime = xdg::runtime_folder(&problem);
            if (runtime.empty()) {
                c.result = Opened::no_bus;
                c.problem = std::string(variable) + " is not set, and " + problem;
                return c;
            }
            socket = runtime + "/bus";
        }
        struct stat st {};
        // lstat does not follow a symbolic link, so a link under this name is no socket either.
        if (lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            c.result = Opened::no_bus;
            c.problem = std::string(variable) + " is not set and " + socket + " is no socket";
            return c;
        }
        // For a user with uid 1000, a socket of root's passes for the system bus but not for the
        // session bus, and one of uid 1001 passes for neither.
        if (st.st_uid != xdg::user() && (session || st.st_uid != 0)) {
            c.problem = socket + " belongs to uid " + std::to_string(st.st_uid) + ", not to this user";
            return c;
        }
        address = unix_address(socket);
    }
    // Looked for only after the address, so where there is neither a bus nor the library, the
    // missing bus is what gets reported.
    if (!linux_os::sd_bus()) {
        c.result = Opened::no_library;
        c.problem = "libsystemd.so.0: " + library_report().sd_bus;
        return c;
    }
    ::sd_bus *raw = nullptr;
    int r = sd().sd_bus_new(&raw);
    if (r < 0) {
        c.problem = strerror(-r);
        return c;
    }
    // Failures from here on leave through this, or the connection would leak.
    auto fail = [&](Opened result, std::string problem) {
        sd().sd_bus_flush_close_unref(raw);
        c.result = result;
        c.problem = std::move(problem);
        return c;
    };
    if (sd().sd_bus_set_address(raw, address.c_str()) < 0 || sd().sd_bus_set_bus_client(raw, 1) < 0)
        return fail(Opened::failed, "unusable address " + address);
    // In microseconds, widened before the multiplication. It bounds calls that give no timeout of
    // their own, such as the one inside sd_bus_request_name().
    sd().sd_bus_set_method_call_timeout(raw, uint64_t(kDefaultCallTimeoutMs) * 1000);
    r = sd().sd_bus_start(raw);
    if (r < 0) {
        // A socket that is not there or that nobody listens on: no bus,
        // which is a state of the session, not a fault.
        return fail((r == -ENOENT || r == -ECONNREFUSED) ? Opened::no_bus : Opened::failed,
                    address + ": " + strerror(-r));
    }
    // Whatever the address said, the daemon must be the user's (the system
    // bus's may be root's) before anything it says counts: a path can be
    // swapped between a check and the connection, the peer's credentials
    // cannot.
    std::string stranger = peer_problem(sd().sd_bus_get_fd(raw), !session, "the bus at " + address);
    if (!stranger.empty()) return fail(Opened::failed, stranger);
    c.bus = raw;
    c.result = Opened::ok;
    return c;
}

Bus::Opening Bus::open(BusKind kind) {
    Opening opening;
    Connection c = connect_bus(kind);
    opening.result = c.result;
    opening.problem = std::move(c.problem);
    if (!c.bus) return opening;
    // connect_bus() has left ok here, but start() can still fail. In that case the Bus goes out of
    // scope and closes the connection.
    opening.result = Opened::failed;
    std::unique_ptr<Bus> bus(new Bus(c.bus));
    if (!bus->start(&opening.problem)) return opening;
    opening.bus = std::move(bus);
    opening.result = Opened::ok;
    return opening;
}

bool Bus::start(std::string *problem) {
    const SdBus &s = sd();
    const char *unique = nullptr;
    // Waits for the bus's answer to our Hello, within the call bound.
    int r = s.sd_bus_get_unique_name(bus_, &unique);
    if (r < 0 || !unique) {
        *problem = std::string("no answer from the bus: ") + strerror(-r);
        return false;
    }
    unique_name_ = unique;
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    // The monotonic clock is the one sd-bus gives its deadlines in. Non-blocking, because
    // process() reads the timer whether or not it has expired.
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epoll_ < 0 || timer_ < 0) {
        *problem = strerror(errno);
        return false;
    }
    // No data is attached to either descriptor: process() sees to both, so nobody needs to know
    // which one woke the host.
    epoll_event socket{};
    socket.events = socket_events_ = EPOLLIN;
    epoll_event timer{};
    timer.events = EPOLLIN;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, s.sd_bus_get_fd(bus_), &socket) != 0 ||
        epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &timer) != 0) {
        *problem = strerror(errno);
        return false;
    }
    // Messages read along with the answer above sit in sd-bus's queue and no longer make the
    // socket readable; the timer has to announce them.
    rearm();
    return true;
}

// Puts into the descriptor what sd-bus waits for now: the socket's events,
// and its next deadline on the timer (at once when it holds messages read
// during a call).
void Bus::rearm() {
    if (lost_) return;
    const SdBus &s = sd();
    int events = s.sd_bus_get_events(bus_);
    uint32_t wanted = EPOLLIN;
    // Writing is watched only while sd-bus has something to send: a socket is nearly always
    // writable and would wake the host without end.
    if (events > 0 && (events & POLLOUT)) wanted |= EPOLLOUT;
    if (wanted != socket_events_) {
        epoll_event socket{};
        socket.events = wanted;
        // Noted only on success, so that the next call tries again.
        if (epoll_ctl(epoll_, EPOLL_CTL_MOD, s.sd_bus_get_fd(bus_), &socket) == 0) socket_events_ = wanted;
    }
    uint64_t until = UINT64_MAX;
    // Left at zero when there is no deadline, which disarms the timer.
    itimerspec when{};
    if (s.sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
        if (until == 0) until = 1;  // 0 would disarm the timer
        // A deadline of 5250000 microseconds becomes 5 seconds and 250000000 nanoseconds. The time
        // is absolute, so one already past fires at once.
        when.it_value.tv_sec = static_cast<time_t>(until / 1000000);
        when.it_value.tv_nsec = static_cast<long>(until % 1000000) * 1000;
    }
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr);
}

// Dispatches what has arrived and returns how many messages went to handlers, or -1 once the
// connection is lost.
int Bus::process() {
    if (lost_) return -1;
    // Called from a handler. sd-bus refuses to be entered again, and its error would be taken
    // below for a lost connection.
    if (depth_ > 0) return 0;
    const SdBus &s = sd();
    uint64_t expirations;
    (void)!read(timer_, &expirations, sizeof expirations);
    ++depth_;
    int delivered_before = static_cast<int>(delivered_);
    bool more = false;
    for (int step = 0;; ++step) {
        // With 100 steps to take, 64 are taken now and 36 at the next call.
        if (step == kStepsPerProcess) {
            more = true;
            break;
        }
        int r = s.sd_bus_process(bus_, nullptr);
        if (r < 0) {
            lost_ = true;
            break;
        }
        if (r == 0) break;
    }
    --depth_;
    // No handler is running any more, so entries removed meanwhile can go. This comes before the
    // peers, which are kept as long as an entry names them.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second->removed) {
            if (it->second->slot) s.sd_bus_slot_unref(it->second->slot);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    forget_unfollowed_peers();
    if (!lost_ && s.sd_bus_is_open(bus_) <= 0) lost_ = true;
    if (lost_) {
        // A closed socket stays readable and would wake the host again and again, so the socket
        // and the timer both fall silent.
        epoll_ctl(epoll_, EPOLL_CTL_DEL, s.sd_bus_get_fd(bus_), nullptr);
        itimerspec off{};
        timerfd_settime(timer_, 0, &off, nullptr);
        return -1;
    }
    rearm();
    if (more) {
        itimerspec soon{};
        // Relative and not zero, which would disarm the timer. It replaces the deadline rearm()
        // has just set, so that the steps left over wake the host again.
        soon.it_value.tv_nsec = 1;
        timerfd_settime(timer_, 0, &soon, nullptr);
    }
    return static_cast<int>(delivered_) - delivered_before;
}

// Sends one method call and blocks until its reply, an error or the timeout. The signature has one
// basic type per argument; error may be null.
std::optional<Values> Bus::call(const std::string &destination, const std::string &path,
                                const std::string &interface, const std::string &member,
                                const std::string &signature, const Values &args, std::string *error,
                                int timeout_ms) {
    std::string ignored;
    std::string &why = error ? *error : ignored;
    if (lost_) {
        why = "the connection to the bus is lost";
        return std::nullopt;
    }
    if (signature.size() != args.size()) {
        why = "arguments do not match the signature";
        return std::nullopt;
    }
    const SdBus &s = sd();
    sd_bus_message *m = nullptr;
    int r = s.sd_bus_message_new_method_call(bus_, &m, destination.c_str(), path.c_str(), interface.c_str(),
                                             member.c_str());
    if (r < 0) {
        why = strerror(-r);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!append(m, signature[i], args[i])) {
            s.sd_bus_message_unref(m);
            why = "arguments do not match the signature";
            return std::nullopt;
        }
    }
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    // At least one millisecond, because sd-bus takes 0 as a request for its default timeout.
    r = s.sd_bus_call(bus_, m, uint64_t(timeout_ms > 0 ? timeout_ms : 1) * 1000, &e, &reply);
    s.sd_bus_message_unref(m);
    std::optional<Values> values;
    if (r < 0) {
        why = error_text(e, r);
    } else {
        values = read_arguments(reply, nullptr);
        // The peer has carried out the call even so; only its answer is unusable here.
        if (!values) why = "a reply of other types than expected";
    }
    s.sd_bus_error_free(&e);
    if (reply) s.sd_bus_message_unref(reply);
    // The wait may have queued other messages, which the timer must now announce. Inside a
    // handler, process() does this at its end.
    if (depth_ == 0) rearm();
    return values;
}

bool Bus::request_name(const std::string &name, std::string *error) {
    // Not queued behind another owner, and not given away to a later asker.
    int r = sd().sd_bus_request_name(bus_, name.c_str(), 0);
    if (depth_ == 0) rearm();
    if (r < 0 && error) *error = strerror(-r);
    // A name this connection already owns gives false as well, since sd-bus reports that as an
    // error.
    return r > 0;
}

void Bus::release_name(const std::string &name) {
    sd().sd_bus_release_name(bus_, name.c_str());
    if (depth_ == 0) rearm();
}

// Answers from memory, without a call. A name that no registration follows gives the same empty
// text as one without an owner, so KWinSource exports its method before it asks.
std::string Bus::owner(const std::string &peer) const {
    auto it = peers_.find(peer);
    return it == peers_.end() ? std::string() : it->second->owner;
}

// Registrations for the same name share one Peer. A new one has no entry yet, so
// forget_unfollowed_peers() must not run between this and add() unless the registration has
// failed.
Bus::Peer *Bus::follow(const std::string &name, std::string *error) {
    if (auto it = peers_.find(name); it != peers_.end()) return it->second.get();
    auto peer = std::make_unique<Peer>();
    peer->bus = this;
    peer->name = name;
    // The match first, then the question: a change between the two is
    // then heard after the answer, and the last word is the bus's latest.
    std::string match = "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                        "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
                        name + "'";
    int r = sd().sd_bus_add_match(bus_, &peer->slot, match.c_str(), Callbacks::name_owner_changed, peer.get());
    if (r < 0) {
        if (error) *error = strerror(-r);
        return nullptr;
    }
    std::string why;
    auto owner = call(kBusName, "/org/freedesktop/DBus", kBusName, "GetNameOwner", "s", {name}, &why);
    // A failed question is no failure here: the name may simply have no owner yet, and the match
    // fills it in when one appears.
    if (owner && owner->size() == 1 && std::holds_alternative<std::string>((*owner)[0]))
        peer->owner = std::get<std::string>((*owner)[0]);
    Peer *kept = peer.get();
    peers_.emplace(name, std::move(peer));
    return kept;
}

void Bus::forget_unfollowed_peers() {
    for (auto it = peers_.begin(); it != peers_.end();) {
        bool used = false;
        for (auto &[id, entry] : entries_) used |= entry->peer == it->first;
        if (used) {
            ++it;
            continue;
        }
        if (it->second->slot) sd().sd_bus_slot_unref(it->second->slot);
        it = peers_.erase(it);
    }
}

// Ids count up and are not given out again, so a late remove() cannot hit another entry. The slot
// exists already, but callbacks run only from process(), so they do not meet an entry without its
// id and bus.
Registration Bus::add(const std::string &peer, std::unique_ptr<Entry> entry) {
    entry->id = ++last_id_;
    entry->bus = this;
    entry->peer = peer;
    uint64_t id = entry->id;
    entries_.emplace(id, std::move(entry));
    return Registration(this, id);
}

Registration Bus::subscribe(const std::string &peer, const std::string &path, const std::string &interface,
                            const std::string &member, const std::string &signature, Handler handler,
                            std::string *error) {
    if (lost_ || !follow(peer, error)) return {};
    auto entry = std::make_unique<Entry>(false, interface, member, signature, std::move(handler));
    // The bus passes on broadcasts from the peer's owner only; signals sent
    // straight to us reach the handler whatever the sender, and are
    // checked there.
    std::string match = "type='signal',sender='" + peer + "',path='" + path + "',interface='" + interface +
                        "',member='" + member + "'";
    int r = sd().sd_bus_add_match(bus_, &entry->slot, match.c_str(), Callbacks::signal, entry.get());
    if (depth_ == 0) rearm();
    if (r < 0) {
        if (error) *error = strerror(-r);
        // follow() may have added a peer just for this registration, and it would otherwise stay
        // with its match. During process() the cleanup at its end takes care of that.
        if (depth_ == 0) forget_unfollowed_peers();
        return {};
    }
    return add(peer, std::move(entry));
}

Registration Bus::watch_properties(const std::string &peer, const std::string &path, const std::string &interface,
                                   PropertiesHandler handler, std::string *error) {
    if (lost_ || !follow(peer, error)) return {};
    // Has no plain handler: on_properties is what makes deliver() read the message as a property
    // change.
    auto entry = std::make_unique<Entry>(false, interface, "PropertiesChanged", "sa{sv}as", nullptr);
    entry->on_properties = std::move(handler);
    std::string match = "type='signal',sender='" + peer + "',path='" + path +
                        "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',arg0='" + interface +
                        "'";
    int r = sd().sd_bus_add_match(bus_, &entry->slot, match.c_str(), Callbacks::signal, entry.get());
    if (depth_ == 0) rearm();
    if (r < 0) {
        if (error) *error = strerror(-r);
        if (depth_ == 0) forget_unfollowed_peers();
        return {};
    }
    return add(peer, std::move(entry));
}

// Apart from call() because the reply is a variant, which read_arguments() does not take.
std::optional<PeerProperty> Bus::get_property(const std::string &destination, const std::string &path,
                                          const std::string &interface, const std::string &name, std::string *error,
                                          int timeout_ms) {
    std::string ignored;
    std::string &why = error ? *error : ignored;
    if (lost_) {
        why = "the connection to the bus is lost";
        return std::nullopt;
    }
    const SdBus &s = sd();
    sd_bus_message *m = nullptr;
    int r = s.sd_bus_message_new_method_call(bus_, &m, destination.c_str(), path.c_str(),
                                             "org.freedesktop.DBus.Properties", "Get");
    if (r < 0) {
        why = strerror(-r);
        return std::nullopt;
    }
    if (s.sd_bus_message_append_basic(m, 's', interface.c_str()) < 0 ||
        s.sd_bus_message_append_basic(m, 's', name.c_str()) < 0) {
        s.sd_bus_message_unref(m);
        why = "the call could not be made";
        return std::nullopt;
    }
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    r = s.sd_bus_call(bus_, m, uint64_t(timeout_ms > 0 ? timeout_ms : 1) * 1000, &e, &reply);
    s.sd_bus_message_unref(m);
    std::optional<PeerProperty> value;
    if (r < 0) {
        why = error_text(e, r);
    } else {
        const char *signature = s.sd_bus_message_get_signature(reply, 1);
        if (!signature || strcmp(signature, "v") != 0 || !read_variant(reply, &value) || !value) {
            // read_variant() may have stored a value before it failed, so it is cleared and the
            // caller gets nothing.
            value.reset();
            why = "a value of other types than expected";
        }
    }
    s.sd_bus_error_free(&e);
    if (reply) s.sd_bus_message_unref(reply);
    if (depth_ == 0) rearm();
    return value;
}

Registration Bus::export_method(const std::string &peer, const std::string &path, const std::string &interface,
                                const std::string &member, const std::string &signature, Handler handler,
                                std::string *error) {
    if (lost_ || !follow(peer, error)) return {};
    auto entry = std::make_unique<Entry>(true, interface, member, signature, std::move(handler));
    // Others on the bus can call this path too; deliver() refuses those who do not own the peer's
    // name.
    int r = sd().sd_bus_add_object(bus_, &entry->slot, path.c_str(), Callbacks::method, entry.get());
    if (r < 0) {
        if (error) *error = strerror(-r);
        if (depth_ == 0) forget_unfollowed_peers();
        return {};
    }
    return add(peer, std::move(entry));
}

// Unknown ids are ignored. Outside process() the slot is released at once, before the entry it
// points to.
void Bus::remove(uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    it->second->removed = true;
    if (depth_ > 0) return;  // process() lets it go when its handlers are done
    if (it->second->slot) sd().sd_bus_slot_unref(it->second->slot);
    entries_.erase(it);
    forget_unfollowed_peers();
}

void Bus::drop(const std::string &peer) {
    // Told once, for whoever looks into why nothing happened; a peer that
    // floods the bus must not flood the host's error output too.
    if (dropped_++ == 0 && getenv("VCPB_DEBUG"))
        fprintf(stderr, "vcpbridge: D-Bus: a message in the name of %s that is not from its owner, or not as "
                        "expected, was dropped (further ones are counted)\n", peer.c_str());
}

// Runs the handler only for a message from the peer's present owner with the expected arguments.
// The bus itself fills in the sender's unique name: if KWin owns :1.20, a message from :1.57 is
// dropped, whatever it contains.
void Bus::deliver(Entry &entry, sd_bus_message *m) {
    const SdBus &s = sd();
    const char *sender = s.sd_bus_message_get_sender(m);
    std::string owner = this->owner(entry.peer);
    bool from_peer = sender && !owner.empty() && owner == sender;
    if (entry.on_properties) {
        auto changed = from_peer ? read_properties_changed(m) : std::nullopt;
        if (!changed) {
            drop(entry.peer);
            return;
        }
        if (changed->first != entry.interface) return;  // another interface of the object's
        ++delivered_;
        std::shared_ptr<Entry> keep = entries_.at(entry.id);
        keep->on_properties(changed->second);
        return;
    }
    std::optional<Values> args = from_peer ? read_arguments(m, entry.signature.c_str()) : std::nullopt;
    if (!args) {
        drop(entry.peer);
        // A caller waits for an answer until its timeout, so it is told of the refusal; a signal
        // has nobody to tell.
        if (entry.is_method) {
            sd_bus_error e = SD_BUS_ERROR_MAKE_CONST(
                from_peer ? "org.freedesktop.DBus.Error.InvalidArgs" : "org.freedesktop.DBus.Error.AccessDenied",
                from_peer ? "unexpected arguments" : "not the peer this method serves");
            s.sd_bus_reply_method_error(m, &e);
        }
        return;
    }
    ++delivered_;
    // The entry stays alive through its handler, which may remove it.
    std::shared_ptr<Entry> keep = entries_.at(entry.id);
    keep->handler(*args);
    // Sent after the handler, so the caller has its empty reply only once the handler is done.
    if (entry.is_method) s.sd_bus_reply_method_return(m, nullptr);
}

}  // namespace vcpb::platform::linux_os::dbus
