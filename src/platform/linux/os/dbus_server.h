// The server side of the one D-Bus client (dbus.h), for the session
// service: objects with methods, properties and signals under an
// ObjectManager, replies given later than the call (once a monitor has
// answered), and the departure of a caller from the bus. Over sd-bus loaded
// at run time, which also answers Introspect, Properties.Get/GetAll/Set,
// GetManagedObjects and Peer for every object, from the same tables.
//
// Only the session bus, and only one that is the user's own: Bus::open
// refuses a bus whose daemon at the other end of the socket does not run as
// this user (its SO_PEERCRED), so the server does not start on it. Anyone on that bus may call
// the service; so every argument is read against its declared type and
// within bounds (a string of at most kMaxStringBytes, an array of at most
// what the method allows), and anything else is refused before the
// handler runs.
//
// Strings going out must be UTF-8 without NULs: bytes that are not (a
// monitor's name in its EDID, its capabilities string) go as U+FFFD.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/os/dbus.h"

struct sd_bus_vtable;

namespace vcpb::platform::linux_os::dbus {

// A call's arguments or a property's new value, read in order. Each read
// is false (and so is every later one) when the next argument is not of
// that type or beyond its bound.
class Reader {
   public:
    explicit Reader(sd_bus_message *m) : m_(m) {}
    bool byte(uint8_t *v);
    bool boolean(bool *v);
    bool i32(int32_t *v);
    bool u16(uint16_t *v);
    bool u32(uint32_t *v);
    bool real(double *v);
    bool string(std::string *v, std::size_t max = kMaxStringBytes);  // 's'
    bool bytes(std::vector<uint8_t> *v, std::size_t max);            // 'ay'

   private:
    bool basic(char type, void *out);
    sd_bus_message *m_;
    bool ok_ = true;
};

// A reply's, a signal's or a property's values, appended in order; a
// failure (a container not closed, a value of a type the signature does not
// take) makes the whole message fail, never half sent.
class Writer {
   public:
    explicit Writer(sd_bus_message *m) : m_(m) {}
    void byte(uint8_t v);
    void boolean(bool v);
    void i32(int32_t v);
    void u16(uint16_t v);
    void u32(uint32_t v);
    void real(double v);
    void string(std::string_view v);  // not UTF-8: as U+FFFD
    void path(const std::string &v);
    void bytes(const std::vector<uint8_t> &v);
    // 'a' (contents: the element type), 'r' (a struct: its members), 'e' (a
    // dict entry: key and value), 'v' (a variant: its type).
    void open(char type, const char *contents);
    void close();
    bool ok() const { return ok_; }

   private:
    void basic(char type, const void *value);
    sd_bus_message *m_;
    bool ok_ = true;
};

using Fill = std::function<void(Writer &)>;

// Text as a D-Bus string takes it: valid UTF-8 kept, each other byte and
// each NUL as U+FFFD.
std::string as_utf8(std::string_view bytes);

struct ServerCore;

// A method call to be answered once, now or later (when the monitor has
// answered). Copies share the call; when the last one goes unanswered, the
// caller gets org.freedesktop.DBus.Error.Failed rather than waiting for its
// timeout.
class Call {
   public:
    Call() = default;
    const std::string &sender() const;
    void reply(const Fill &fill = nullptr);
    // name: a D-Bus error name; message: for people.
    void fail(const std::string &name, const std::string &message);
    bool answered() const;

   private:
    friend struct ServerCore;
    struct State;
    std::shared_ptr<State> state_;
};

struct Method {
    std::string name, in, out;
    std::vector<std::string> in_names, out_names;
    std::function<void(Call call, Reader &args)> handler;
};

struct Signal {
    std::string name, signature;
    std::vector<std::string> names;
};

struct Property {
    std::string name, signature;
    // Never changes; or PropertiesChanged carries its new value.
    bool constant = false;
    std::function<void(Writer &)> get;
    // A writable property: takes the new value (its type already checked
    // by the bus library), or refuses it with a D-Bus error name and a
    // message. Null: read only.
    struct Refusal {
        std::string name, message;
    };
    std::function<std::optional<Refusal>(Reader &value)> set = nullptr;
};

struct Interface {
    std::string name;
    std::vector<Method> methods;
    std::vector<Signal> signals;
    std::vector<Property> properties;
};

// An interface of an object, on the bus for as long as it lives.
class Object {
   public:
    ~Object();
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    const std::string &path() const { return path_; }
    const Interface &interface() const { return *interface_; }

   private:
    friend class Server;
    friend struct ServerCore;
    Object() = default;
    std::shared_ptr<ServerCore> core_;
    std::string path_;
    std::shared_ptr<const Interface> interface_;
    std::vector<sd_bus_vtable> vtable_;
    std::vector<std::string> names_;  // each method's and signal's argument names, as the table takes them
    sd_bus_slot *slot_ = nullptr;
};

// Told when a unique name leaves the bus, for as long as it lives.
class Departure {
   public:
    ~Departure();
    Departure(const Departure &) = delete;
    Departure &operator=(const Departure &) = delete;

   private:
    friend class Server;
    friend struct ServerCore;
    Departure() = default;
    std::string name_;
    std::function<void()> gone_;
    sd_bus_slot *slot_ = nullptr;
};

class Server {
   public:
    struct Opening {
        std::unique_ptr<Server> server;
        Bus::Opened result = Bus::Opened::failed;
        std::string problem;
    };
    // The session bus as Bus::open finds it (and refuses one whose daemon
    // is another user's).
    static Opening open_session();
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    int fd() const { return bus_->fd(); }
    // Runs what is due (calls, property reads, departures) without
    // blocking; -1 once the connection is lost.
    int process() { return bus_->process(); }
    bool lost() const { return bus_->lost(); }
    const std::string &unique_name() const { return bus_->unique_name(); }
    Bus &bus() { return *bus_; }

    // Takes a well-known name: false with why when another connection owns
    // it (it is neither queued for nor taken over).
    bool own_name(const std::string &name, std::string *why);
    // The unique name owning a name now, asked of the bus; empty when none.
    std::string owner_of(const std::string &name);

    bool add_object_manager(const std::string &path, std::string *why = nullptr);
    std::unique_ptr<Object> add_object(const std::string &path, std::shared_ptr<const Interface> interface,
                                       std::string *why = nullptr);

    void emit_signal(const std::string &path, const std::string &interface, const std::string &member,
                     const Fill &fill);
    void emit_properties_changed(const std::string &path, const std::string &interface,
                                 const std::vector<std::string> &names);
    void emit_interfaces_added(const std::string &path, const std::vector<std::string> &interfaces);
    void emit_interfaces_removed(const std::string &path, const std::vector<std::string> &interfaces);

    // gone() runs (during process()) once the unique name has left the bus,
    // never after the handle is dropped; null when it has left already.
    std::unique_ptr<Departure> on_departure(const std::string &unique_name, std::function<void()> gone);

   private:
    explicit Server(std::unique_ptr<Bus> bus);
    std::unique_ptr<Bus> bus_;
    std::shared_ptr<ServerCore> core_;
    std::vector<sd_bus_slot *> managers_;
};

}  // namespace vcpb::platform::linux_os::dbus
