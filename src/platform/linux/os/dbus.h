// The Linux platform's one D-Bus client, over sd-bus loaded at run time
// (os/libraries.h): the desktop sources hear compositors through it on
// the session bus, and the sleep watch hears logind on the system bus.
//
// It starts no thread. A Bus gives one descriptor to put into an epoll set
// (itself an epoll set holding the connection's socket with the events
// sd-bus wants and a timer for its timeouts); when that descriptor is
// readable, process() runs what is pending on the caller's thread and
// returns without blocking. While nothing arrives the descriptor stays
// quiet.
//
// Any client of a bus may send a signal that looks like another's, and may
// call any object of ours. So every signal subscription and every exported
// method is bound to a well-known name (org.kde.KWin, org.gnome.Shell,
// org.freedesktop.login1): a message counts only when its sender is the
// unique name that owns that name at that moment, followed through
// NameOwnerChanged from the bus itself. A message from anyone else, or
// whose arguments are not what was declared, is dropped and counted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace vcpb::platform::linux_os::dbus {

enum class BusKind { session, system };

// An argument of the basic types these peers use: 'b', 'i', 'u', 's'
// (an object path 'o' is read as a string).
using Value = std::variant<bool, int32_t, uint32_t, std::string>;
using Values = std::vector<Value>;

// Bounds on what a peer may hand us: a string argument longer than this,
// or more arguments than this, make the message dropped.
constexpr std::size_t kMaxStringBytes = 4096;
constexpr std::size_t kMaxArguments = 16;

// The bound of a method call made when none is given.
constexpr int kDefaultCallTimeoutMs = 2000;

// A property's value: one of the basic types above, or a double ('d').
using PeerProperty = std::variant<bool, int32_t, uint32_t, std::string, double>;
using PeerProperties = std::map<std::string, PeerProperty>;

// Bounds on a PropertiesChanged a peer sends: at most this many changed
// properties are read; a message with more is dropped.
constexpr std::size_t kMaxProperties = 64;

class Bus;

// A subscription or an exported method; removed with this handle (also
// from inside its own handler: it then ends when the handler returns).
// The Bus must outlive it.
class Registration {
   public:
    Registration() = default;
    ~Registration();
    Registration(Registration &&other) noexcept;
    Registration &operator=(Registration &&other) noexcept;
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;
    explicit operator bool() const { return bus_ != nullptr; }
    void reset();

   private:
    friend class Bus;
    Registration(Bus *bus, uint64_t id) : bus_(bus), id_(id) {}
    Bus *bus_ = nullptr;
    uint64_t id_ = 0;
};

enum class Opened { ok, no_library, no_bus, failed };

// A started connection to the session bus at $DBUS_SESSION_BUS_ADDRESS,
// else at $XDG_RUNTIME_DIR/bus when the runtime folder is the user's own
// and private (xdg.h) and the socket the user's; or to the system bus at
// $DBUS_SYSTEM_BUS_ADDRESS, else at its well-known socket. Once connected,
// the daemon must be the user's (for the system bus, root's or the
// user's), by the credentials the kernel took at the connection: failed
// otherwise. Never launches a bus: no_bus when there is none to connect
// to (found before libsystemd is loaded). The caller owns `bus`.
struct Connection {
    ::sd_bus *bus = nullptr;
    Opened result = Opened::failed;
    std::string problem;  // what went wrong, for diagnostics
};
Connection connect_bus(BusKind kind);

class Bus {
   public:
    using Opened = dbus::Opened;
    struct Opening {
        std::unique_ptr<Bus> bus;
        Opened result = Opened::failed;
        std::string problem;  // what went wrong, for diagnostics
    };
    // The bus that connect_bus() reaches, ready for calls and signals.
    static Opening open(BusKind kind);

    ~Bus();
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    // For the caller's epoll set, EPOLLIN; the same for the Bus's life.
    int fd() const { return epoll_; }
    // Runs every handler that is due, without blocking. The number of
    // messages handled, or -1 once the connection is lost (then nothing
    // more is delivered and the descriptor is quiet).
    int process();
    bool lost() const { return lost_; }
    const std::string &unique_name() const { return unique_name_; }

    // A method call, waiting at most timeout_ms for the reply. signature
    // names the types of args, one letter each ('b', 'i', 'u', 's', 'o').
    // The reply's arguments, or nothing with *error set (the peer's error
    // name, a timeout, a reply with other types than the basic ones).
    // Messages that arrive meanwhile are kept for the next process().
    std::optional<Values> call(const std::string &destination, const std::string &path,
                               const std::string &interface, const std::string &member, const std::string &signature,
                               const Values &args, std::string *error = nullptr,
                               int timeout_ms = kDefaultCallTimeoutMs);

    // Asks for a well-known name of our own; true when we are its owner.
    bool request_name(const std::string &name, std::string *error = nullptr);
    void release_name(const std::string &name);

    using Handler = std::function<void(const Values &)>;

    // A signal path/interface.member with exactly the given signature,
    // delivered only from the owner of peer (a well-known name).
    Registration subscribe(const std::string &peer, const std::string &path, const std::string &interface,
                           const std::string &member, const std::string &signature, Handler handler,
                           std::string *error = nullptr);
    // A method of ours, interface.member at path, taking exactly the given
    // signature and returning nothing; it runs only when called by the
    // owner of peer. Other callers get an error reply.
    Registration export_method(const std::string &peer, const std::string &path, const std::string &interface,
                               const std::string &member, const std::string &signature, Handler handler,
                               std::string *error = nullptr);

    // One property of a peer's object (org.freedesktop.DBus.Properties.Get),
    // when its value is of the types of PeerProperty; nothing otherwise, with
    // *error set.
    std::optional<PeerProperty> get_property(const std::string &destination, const std::string &path,
                                         const std::string &interface, const std::string &name,
                                         std::string *error = nullptr, int timeout_ms = kDefaultCallTimeoutMs);

    using PropertiesHandler = std::function<void(const PeerProperties &changed)>;
    // org.freedesktop.DBus.Properties.PropertiesChanged of `interface` on
    // path, delivered only from the owner of peer: the changed properties
    // whose values are of the types of PeerProperty (others are left out, and
    // the names it only invalidates are not told).
    Registration watch_properties(const std::string &peer, const std::string &path, const std::string &interface,
                                  PropertiesHandler handler, std::string *error = nullptr);

    // The unique name owning a peer name followed by a registration, as
    // last told by the bus; empty when it has no owner.
    std::string owner(const std::string &peer) const;

    // Messages dropped so far: from another sender than the peer's owner,
    // or with arguments other than declared or beyond the bounds. The
    // first is told on standard error where VCPB_DEBUG is set.
    uint64_t dropped() const { return dropped_; }

   private:
    struct Peer;
    struct Entry;
    friend class Registration;

    explicit Bus(::sd_bus *bus);
    bool start(std::string *problem);
    Registration add(const std::string &peer, std::unique_ptr<Entry> entry);
    void remove(uint64_t id);
    Peer *follow(const std::string &peer, std::string *error);
    void forget_unfollowed_peers();
    void rearm();
    friend struct Callbacks;  // the handlers sd-bus calls
    // The server side (dbus_server.h) shares the connection and its
    // descriptor.
    friend class Server;
    friend struct ServerCore;
    void deliver(Entry &entry, sd_bus_message *m);
    void drop(const std::string &peer);

    ::sd_bus *bus_;  // qualified: linux_os::sd_bus() is the library table
    int epoll_ = -1;
    int timer_ = -1;
    uint32_t socket_events_ = 0;
    bool lost_ = false;
    int depth_ = 0;  // process() in progress
    std::string unique_name_;
    std::map<std::string, std::unique_ptr<Peer>> peers_;
    std::map<uint64_t, std::shared_ptr<Entry>> entries_;
    uint64_t last_id_ = 0;
    uint64_t dropped_ = 0;
    uint64_t delivered_ = 0;
};

// Reads a message's arguments against an expected signature, within the
// bounds above; nothing when they differ. For handlers and replies.
std::optional<Values> read_arguments(sd_bus_message *m, const char *expected);

}  // namespace vcpb::platform::linux_os::dbus
