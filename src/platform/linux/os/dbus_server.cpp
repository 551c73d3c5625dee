/*
 * Serves D-Bus objects to other processes on the connection a Bus already holds, with sd-bus doing
 * the wire work. A described interface becomes an sd-bus table, and sd-bus then calls back into
 * ServerCore, which finds the method or property by name and runs its handler with a Reader, a
 * Writer or a Call. Answers and signals go out through the shared ServerCore, which also rearms
 * the Bus's descriptor. The core can outlive the Server, so its bus pointer is cleared when the
 * Server goes and is tested before a late answer is sent.
 */
#include "platform/linux/os/dbus_server.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/os/libraries.h"

namespace vcpb::platform::linux_os::dbus {

namespace {

// Dereferenced without a test: the library must have loaded by then, as it has once Bus::open()
// has given a bus.
const SdBus &sd() { return *linux_os::sd_bus(); }

constexpr const char *kBusName = "org.freedesktop.DBus";

// A NULL-ended array of the strings, for the *_strv calls.
struct Strv {
    std::vector<std::string> kept;
    std::vector<char *> pointers;
    // The pointers are taken only after kept is complete and point into its strings, so a Strv
    // must stay in place, uncopied, while sd-bus reads it.
    explicit Strv(const std::vector<std::string> &items) : kept(items) {
        for (auto &s : kept) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    char **get() { return pointers.data(); }
};

// The length of the valid UTF-8 sequence at s[i] (not NUL, no surrogate,
// no overlong form, at most U+10FFFF), or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c == 0) return 0;
    if (c < 0x80) return 1;
    // The lead byte gives the length. Continuation bytes (0x80 to 0xBF) and 0xC0 and 0xC1, which
    // could only start overlong forms, give 0.
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // The size is checked before a following byte is read: 0xE2 as the last byte would need two
    // more and is refused here.
    if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    unsigned second = byte(i + 1);
    if (c == 0xE0 && second < 0xA0) return 0;  // overlong
    if (c == 0xED && second >= 0xA0) return 0;  // surrogates
    if (c == 0xF0 && second < 0x90) return 0;  // overlong
    if (c == 0xF4 && second >= 0x90) return 0;  // beyond U+10FFFF
    return n;
}

}  // namespace

// Makes any bytes acceptable as a D-Bus string: each byte that starts no valid sequence becomes
// U+FFFD, and reading resumes at the very next byte. So 'a', 0xC3, 'b' gives 'a', U+FFFD, 'b', and
// the 'b' is not swallowed. The result can be three times as long as the input.
std::string as_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (std::size_t n = utf8_sequence(bytes, i)) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// ---- Reading and writing ----

bool Reader::basic(char type, void *out) {
    if (!ok_) return false;
    // sd-bus returns 0 when no argument is left, so a missing argument fails just like one of
    // another type. The failure sticks: later reads return false without touching the message.
    ok_ = sd().sd_bus_message_read_basic(m_, type, out) > 0;
    return ok_;
}

bool Reader::byte(uint8_t *v) { return basic('y', v); }
bool Reader::boolean(bool *v) {
    // sd-bus stores a 'b' as a whole int, so it must not be given the address of a bool.
    int b = 0;
    if (!basic('b', &b)) return false;
    *v = b != 0;
    return true;
}
bool Reader::i32(int32_t *v) { return basic('i', v); }
bool Reader::u16(uint16_t *v) { return basic('q', v); }
bool Reader::u32(uint32_t *v) { return basic('u', v); }
bool Reader::real(double *v) { return basic('d', v); }

bool Reader::string(std::string *v, std::size_t max) {
    const char *text = nullptr;
    if (!basic('s', &text) || !text) return ok_ = false;
    // Looks at no more than max + 1 bytes, enough to tell a text that fits from one that doesn't:
    // with max 4, "four" counts 4 and passes, while "fives" counts 5 and is refused.
    std::size_t n = strnlen(text, max + 1);
    if (n > max) return ok_ = false;
    v->assign(text, n);
    return true;
}

bool Reader::bytes(std::vector<uint8_t> *v, std::size_t max) {
    if (!ok_) return false;
    const void *data = nullptr;
    std::size_t size = 0;
    // The data pointer leads into the message itself, so the bytes are copied out below; *v is
    // left as it was when the read fails or the array is over max.
    ok_ = sd().sd_bus_message_read_array(m_, 'y', &data, &size) >= 0 && size <= max;
    if (ok_) v->assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
    return ok_;
}

void Writer::basic(char type, const void *value) {
    // After the first failure the remaining writes do nothing, so a caller can write everything
    // and test ok() once at the end.
    if (ok_) ok_ = sd().sd_bus_message_append_basic(m_, type, value) >= 0;
}

void Writer::byte(uint8_t v) { basic('y', &v); }
void Writer::boolean(bool v) {
    int b = v ? 1 : 0;
    basic('b', &b);
}
void Writer::i32(int32_t v) { basic('i', &v); }
void Writer::u16(uint16_t v) { basic('q', &v); }
void Writer::u32(uint32_t v) { basic('u', &v); }
void Writer::real(double v) { basic('d', &v); }
void Writer::string(std::string_view v) {
    // sd-bus refuses text that is not UTF-8, and c_str() would end at an embedded NUL; as_utf8()
    // replaces both. The local keeps the text alive until it has been appended.
    std::string text = as_utf8(v);
    basic('s', text.c_str());
}
// Not repaired as a string is: a malformed path makes the append fail and ok() false.
void Writer::path(const std::string &v) { basic('o', v.c_str()); }
void Writer::bytes(const std::vector<uint8_t> &v) {
    // An empty array still needs a pointer.
    static const uint8_t none = 0;
    if (ok_) ok_ = sd().sd_bus_message_append_array(m_, 'y', v.empty() ? &none : v.data(), v.size()) >= 0;
}
// contents is the signature inside the container. Each open() needs its close(), since sd-bus
// won't send a message with a container still open.
void Writer::open(char type, const char *contents) {
    if (ok_) ok_ = sd().sd_bus_message_open_container(m_, type, contents) >= 0;
}
void Writer::close() {
    if (ok_) ok_ = sd().sd_bus_message_close_container(m_) >= 0;
}

// ---- What the server's parts share ----

// Lives as long as the server or the last call or object that refers to
// it, so that a reply given late finds the connection or learns it is gone.
struct ServerCore {
    // raw is not cleared along with it, so code that may run after the server must test bus before
    // using raw.
    Bus *bus = nullptr;  // null once the server is gone
    ::sd_bus *raw = nullptr;

    // After a message was queued outside a dispatch: the descriptor must
    // wait for the socket to take it.
    void flush() {
        // While process() runs, depth_ is above 0 and nothing is rearmed from here.
        if (bus && bus->depth_ == 0) bus->rearm();
    }
    // Takes over the caller's reference to m and releases it even when the server is gone and
    // nothing is sent.
    void send(sd_bus_message *m) {
        if (bus) sd().sd_bus_send(raw, m, nullptr);
        sd().sd_bus_message_unref(m);
        flush();
    }

    static Call make_call(const std::shared_ptr<ServerCore> &core, sd_bus_message *m);
    static int method(sd_bus_message *m, void *userdata, sd_bus_error *error);
    static int get(::sd_bus *, const char *, const char *, const char *property, sd_bus_message *reply,
                   void *userdata, sd_bus_error *error);
    static int set(::sd_bus *, const char *, const char *, const char *property, sd_bus_message *value,
                   void *userdata, sd_bus_error *error);
    static int departed(sd_bus_message *m, void *userdata, sd_bus_error *);
};

// Held by shared_ptr from Call, so a handler may keep its Call and answer after returning. The
// reference to the core is weak: a waiting call does not keep it alive, and a failed lock() means
// the same as a null bus.
struct Call::State {
    std::weak_ptr<ServerCore> core;
    sd_bus_message *message = nullptr;
    std::string sender;
    bool answered = false;

    void error(const std::string &name, const std::string &text) {
        if (answered) return;
        // Set before anything can fail, so a call gets at most one answer and the destructor won't
        // try again.
        answered = true;
        auto c = core.lock();
        if (!c || !c->bus) return;
        // Only borrows the two strings; the last field, 0, tells sd-bus not to free them. They are
        // copied into the reply.
        sd_bus_error e{name.c_str(), text.c_str(), 0};
        sd_bus_message *reply = nullptr;
        if (sd().sd_bus_message_new_method_error(message, &reply, &e) >= 0) c->send(reply);
    }
    ~State() {
        // When the last holder lets go without answering, the caller gets this error instead of
        // waiting for its timeout. It does nothing if an answer was given, and must come before
        // the unref because the reply is built from message.
        error("org.freedesktop.DBus.Error.Failed", "the service gave no answer");
        sd().sd_bus_message_unref(message);
    }
};

Call ServerCore::make_call(const std::shared_ptr<ServerCore> &core, sd_bus_message *m) {
    Call call;
    call.state_ = std::make_shared<Call::State>();
    call.state_->core = core;
    // sd-bus lets go of the message after the handler returns, so a late answer needs this
    // reference; ~State gives it back.
    call.state_->message = sd().sd_bus_message_ref(m);
    const char *sender = sd().sd_bus_message_get_sender(m);
    call.state_->sender = sender ? sender : "";
    return call;
}

const std::string &Call::sender() const {
    // A reference is returned, so the empty case needs a string that outlives the call.
    static const std::string none;
    return state_ ? state_->sender : none;
}

// An empty Call counts as answered, as there is nobody to reply to.
bool Call::answered() const { return !state_ || state_->answered; }

void Call::reply(const Fill &fill) {
    if (!state_ || state_->answered) return;
    auto c = state_->core.lock();
    // Marked before fill runs, so a reply() or fail() on the same call from inside fill has no
    // effect.
    state_->answered = true;
    if (!c || !c->bus) return;
    sd_bus_message *reply = nullptr;
    if (sd().sd_bus_message_new_method_return(state_->message, &reply) < 0) return;
    Writer w(reply);
    if (fill) fill(w);
    if (!w.ok()) {
        sd().sd_bus_message_unref(reply);
        // Taken back so that error() does not return at once: the caller then gets an error in
        // place of the half-built reply.
        state_->answered = false;
        state_->error("org.freedesktop.DBus.Error.Failed", "the reply could not be built");
        return;
    }
    c->send(reply);
}

void Call::fail(const std::string &name, const std::string &message) {
    if (state_) state_->error(name, message);
}

// One callback serves every method of every object: userdata is the Object, and the member name
// picks the handler. Returning 1 tells sd-bus the message is dealt with, even if the answer is
// still to come.
int ServerCore::method(sd_bus_message *m, void *userdata, sd_bus_error *) {
    auto *object = static_cast<Object *>(userdata);
    const char *member = sd().sd_bus_message_get_member(m);
    for (auto &method : object->interface_->methods) {
        if (!member || method.name != member) continue;
        Call call = make_call(object->core_, m);
        Reader args(m);
        method.handler(call, args);
        return 1;
    }
    return 0;  // the bus library answers that there is no such method
}

int ServerCore::get(::sd_bus *, const char *, const char *, const char *property, sd_bus_message *reply,
                    void *userdata, sd_bus_error *error) {
    auto *object = static_cast<Object *>(userdata);
    for (auto &p : object->interface_->properties) {
        if (p.name != property) continue;
        Writer w(reply);
        p.get(w);
        if (w.ok()) return 1;
        // A getter that failed to write ends in the same error as a name not found.
        break;
    }
    // sd_bus_error_set() returns a negative errno, which makes sd-bus send this error to the
    // caller.
    return sd().sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "the property could not be read");
}

int ServerCore::set(::sd_bus *, const char *, const char *, const char *property, sd_bus_message *value,
                    void *userdata, sd_bus_error *error) {
    auto *object = static_cast<Object *>(userdata);
    for (auto &p : object->interface_->properties) {
        if (p.name != property || !p.set) continue;
        Reader r(value);
        // The setter reads the new value itself and returns a refusal, or nothing when it took the
        // value. Nothing here announces the change; that is left to emit_properties_changed().
        if (auto refused = p.set(r))
            return sd().sd_bus_error_set(error, refused->name.c_str(), refused->message.c_str());
        return 1;
    }
    return sd().sd_bus_error_set(error, "org.freedesktop.DBus.Error.PropertyReadOnly", "the property is read only");
}

int ServerCore::departed(sd_bus_message *m, void *userdata, sd_bus_error *) {
    auto *departure = static_cast<Departure *>(userdata);
    // Only the bus itself speaks as org.freedesktop.DBus.
    const char *sender = sd().sd_bus_message_get_sender(m);
    auto args = read_arguments(m, "sss");
    if (!sender || std::strcmp(sender, kBusName) != 0 || !args) return 0;
    // The arguments are the name, its old owner and its new owner. (":1.42", ":1.42", "") is a
    // departure; (":1.42", "", ":1.42") is an arrival and is ignored.
    if (std::get<std::string>((*args)[0]) == departure->name_ && std::get<std::string>((*args)[2]).empty() &&
        departure->gone_) {
        // Moved to the stack first, so the callback runs at most once and may destroy the
        // Departure it came from; nothing below touches departure again.
        auto gone = std::move(departure->gone_);
        departure->gone_ = nullptr;
        gone();
    }
    return 0;
}

// ---- Objects ----

Object::~Object() {
    // Unregisters the object while vtable_ and names_, which sd-bus points into, still exist:
    // members are destroyed after this body.
    if (slot_) sd().sd_bus_slot_unref(slot_);
    if (core_) core_->flush();
}

Departure::~Departure() {
    // sd-bus holds this Departure's address as userdata, so the match must end with it.
    if (slot_) sd().sd_bus_slot_unref(slot_);
}

// ---- The server ----

Server::Server(std::unique_ptr<Bus> bus) : bus_(std::move(bus)), core_(std::make_shared<ServerCore>()) {
    core_->bus = bus_.get();
    core_->raw = bus_->bus_;
}

Server::~Server() {
    // Released while the connection is still there, as bus_ is destroyed only after this body.
    for (auto *slot : managers_) sd().sd_bus_slot_unref(slot);
    core_->bus = nullptr;  // late replies and objects find it gone
}

Server::Opening Server::open_session() {
    Opening opening;
    auto bus = Bus::open(BusKind::session);
    opening.result = bus.result;
    opening.problem = bus.problem;
    if (!bus.bus) return opening;
    opening.server.reset(new Server(std::move(bus.bus)));
    opening.result = Bus::Opened::ok;
    return opening;
}

// When the request fails, the bus is asked who has the name, to give a useful reason: with owner
// ":1.7", *why becomes "another process owns it (:1.7)". Without an owner, the request's own error
// is kept after "the bus refused it".
bool Server::own_name(const std::string &name, std::string *why) {
    if (bus_->request_name(name, why)) return true;
    std::string owner = owner_of(name);
    if (why) *why = owner.empty() ? "the bus refused it" + (why->empty() ? std::string() : ": " + *why)
                                  : "another process owns it (" + owner + ")";
    return false;
}

// Blocks for the reply, up to the default call timeout. A name without an owner and a failed call
// both give an empty string.
std::string Server::owner_of(const std::string &name) {
    auto owner = bus_->call(kBusName, "/org/freedesktop/DBus", kBusName, "GetNameOwner", "s", {name});
    if (owner && owner->size() == 1 && std::holds_alternative<std::string>((*owner)[0]))
        return std::get<std::string>((*owner)[0]);
    return {};
}

bool Server::add_object_manager(const std::string &path, std::string *why) {
    sd_bus_slot *slot = nullptr;
    // Makes sd-bus answer GetManagedObjects at path for the objects below it, until the Server
    // releases the slot.
    int r = sd().sd_bus_add_object_manager(core_->raw, &slot, path.c_str());
    if (r < 0) {
        if (why) *why = std::strerror(-r);
        return false;
    }
    managers_.push_back(slot);
    return true;
}

std::unique_ptr<Object> Server::add_object(const std::string &path, std::shared_ptr<const Interface> interface,
                                           std::string *why) {
    std::unique_ptr<Object> object(new Object);
    object->core_ = core_;
    object->path_ = path;
    object->interface_ = std::move(interface);
    const Interface &i = *object->interface_;
    // Joins argument names the way sd-bus expects, each ended by a NUL, inputs before outputs:
    // {"id", "text"} and {"ok"} give "id\0text\0ok\0". There must be one name for each complete
    // type in the signatures.
    auto names = [](const std::vector<std::string> &a, const std::vector<std::string> &b) {
        std::string out;
        for (auto &n : a) out += n + '\0';
        for (auto &n : b) out += n + '\0';
        return out;
    };
    // Every string the table points to, in place before the table is made.
    object->names_.reserve(i.methods.size() + i.signals.size());
    for (auto &m : i.methods) object->names_.push_back(names(m.in_names, m.out_names));
    for (auto &s : i.signals) object->names_.push_back(names(s.names, {}));

    // Zeroed first: the parts of the unions an entry does not use must be.
    std::vector<sd_bus_vtable> &table = object->vtable_;
    // One start entry, one for each member and one end entry: 2 methods, 1 signal and 3 properties
    // make 8, with the end at index 7. sd-bus keeps using the table, so it lives in the Object and
    // must not be resized after registration.
    table.assign(1 + i.methods.size() + i.signals.size() + i.properties.size() + 1, sd_bus_vtable{});
    std::size_t k = 0;
    table[k].type = _SD_BUS_VTABLE_START;
    table[k].x.start.element_size = sizeof(sd_bus_vtable);
    table[k].x.start.features = _SD_BUS_VTABLE_PARAM_NAMES;
    // The usual SD_BUS_VTABLE_START macro names this symbol directly and would need linking to the
    // library; here it comes from the library loaded at run time.
    table[k].x.start.vtable_format_reference = sd().sd_bus_object_vtable_format;
    ++k;
    // Runs on through the signals, matching the order names_ was filled in: after 2 methods, the
    // first signal takes names_[2].
    std::size_t n = 0;
    for (auto &m : i.methods) {
        auto &e = table[k++];
        e.type = _SD_BUS_VTABLE_METHOD;
        e.flags = SD_BUS_VTABLE_UNPRIVILEGED;  // the session bus: anyone on it is this user
        // Points into the Interface, which the Object keeps alive through its shared_ptr.
        e.x.method.member = m.name.c_str();
        e.x.method.signature = m.in.c_str();
        e.x.method.result = m.out.c_str();
        e.x.method.handler = &ServerCore::method;
        e.x.method.names = object->names_[n++].c_str();
    }
    for (auto &s : i.signals) {
        auto &e = table[k++];
        e.type = _SD_BUS_VTABLE_SIGNAL;
        e.x.signal.member = s.name.c_str();
        e.x.signal.signature = s.signature.c_str();
        e.x.signal.names = object->names_[n++].c_str();
    }
    for (auto &p : i.properties) {
        auto &e = table[k++];
        e.type = p.set ? _SD_BUS_VTABLE_WRITABLE_PROPERTY : _SD_BUS_VTABLE_PROPERTY;
        // sd-bus won't announce a constant property, so one must not be named to
        // emit_properties_changed().
        e.flags = p.constant ? SD_BUS_VTABLE_PROPERTY_CONST : SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
        if (p.set) e.flags |= SD_BUS_VTABLE_UNPRIVILEGED;
        e.x.property.member = p.name.c_str();
        e.x.property.signature = p.signature.c_str();
        e.x.property.get = &ServerCore::get;
        e.x.property.set = p.set ? &ServerCore::set : nullptr;
    }
    table[k].type = _SD_BUS_VTABLE_END;
    // sd-bus adds each entry's offset to the userdata; the zeroed table leaves it 0, so the
    // callbacks receive the Object itself. It is on the heap, so its address holds when the
    // unique_ptr is moved.
    int r = sd().sd_bus_add_object_vtable(core_->raw, &object->slot_, path.c_str(), i.name.c_str(), table.data(),
                                          object.get());
    if (r < 0) {
        if (why) *why = std::strerror(-r);
        return nullptr;
    }
    return object;
}

void Server::emit_signal(const std::string &path, const std::string &interface, const std::string &member,
                         const Fill &fill) {
    sd_bus_message *m = nullptr;
    if (sd().sd_bus_message_new_signal(core_->raw, &m, path.c_str(), interface.c_str(), member.c_str()) < 0) return;
    Writer w(m);
    if (fill) fill(w);
    // A signal that could not be written whole is discarded, and the caller is not told.
    if (!w.ok()) {
        sd().sd_bus_message_unref(m);
        return;
    }
    core_->send(m);
}

void Server::emit_properties_changed(const std::string &path, const std::string &interface,
                                     const std::vector<std::string> &names) {
    if (names.empty()) return;
    Strv strv(names);
    // sd-bus reads the values through ServerCore::get while building the signal, so the new values
    // must be in place before this call.
    sd().sd_bus_emit_properties_changed_strv(core_->raw, path.c_str(), interface.c_str(), strv.get());
    core_->flush();
}

void Server::emit_interfaces_added(const std::string &path, const std::vector<std::string> &interfaces) {
    Strv strv(interfaces);
    // Needs the object already registered and an object manager on a path above it: the signal
    // carries the property values, read through the getters.
    sd().sd_bus_emit_interfaces_added_strv(core_->raw, path.c_str(), strv.get());
    core_->flush();
}

void Server::emit_interfaces_removed(const std::string &path, const std::vector<std::string> &interfaces) {
    Strv strv(interfaces);
    sd().sd_bus_emit_interfaces_removed_strv(core_->raw, path.c_str(), strv.get());
    // sd-bus queued the signal itself, without ServerCore::send(), so the descriptor is rearmed
    // here.
    core_->flush();
}

// Watches for one unique name leaving the bus. A null result means it has already left and gone
// will not be called, so the caller must handle that case itself.
std::unique_ptr<Departure> Server::on_departure(const std::string &unique_name, std::function<void()> gone) {
    std::unique_ptr<Departure> d(new Departure);
    d->name_ = unique_name;
    d->gone_ = std::move(gone);
    // The match first, then the question: a departure in between is heard.
    std::string match = "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                        "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
                        unique_name + "'";
    // The arg0 condition has the bus pass on changes of this one name only.
    sd().sd_bus_add_match(core_->raw, &d->slot_, match.c_str(), &ServerCore::departed, d.get());
    auto has = bus_->call(kBusName, "/org/freedesktop/DBus", kBusName, "NameHasOwner", "s", {unique_name});
    // Already gone (a caller that left before its call was handled).
    if (has && has->size() == 1 && std::holds_alternative<bool>((*has)[0]) && !std::get<bool>((*has)[0]))
        return nullptr;
    // Also reached when the question itself failed: the watch then stays, as nothing shows that
    // the name has left.
    return d;
}

}  // namespace vcpb::platform::linux_os::dbus
