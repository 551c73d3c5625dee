/*
 * Runs the service as a child process on an emulated machine and a private session bus, and talks
 * to it over a plain sd-bus connection. SetUp points the environment at the bus and at scratch
 * directories before start launches the child; monitors are added in between. Replies and signals
 * become text through describe, and the tests mostly compare that text. Nothing reads the
 * connection in the background: signals and the answers of send arrive only while wait_until
 * processes it.
 */
#include "service_fixture.h"

#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "common/edid.h"

namespace service_test {

namespace emu = vcpb::emulator;
using namespace std::chrono_literals;

// Drops the reply held so far and takes over the other's reference, leaving null there so that the
// two destructors do not release one message twice. Without the self check the answer would lose
// its own reply.
Answer &Answer::operator=(Answer &&o) noexcept {
    if (this != &o) {
        sd_bus_message_unref(reply);
        reply = o.reply;
        o.reply = nullptr;
        error = std::move(o.error);
        message = std::move(o.message);
    }
    return *this;
}

Answer::~Answer() { sd_bus_message_unref(reply); }

// Being a bus client makes sd-bus say Hello and get a unique name, so it has to be set before the
// start. A constructor cannot use ASSERT, hence ADD_FAILURE.
Client::Client(const std::string &address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0) ADD_FAILURE() << "the test's client cannot connect to " << address;
}

// The slots go before the connection they belong to; the flush sends what is still queued.
Client::~Client() {
    for (auto *slot : slots_) sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus_);
}

std::string Client::unique() const {
    const char *u = nullptr;
    sd_bus_get_unique_name(bus_, &u);
    return u ? u : "";
}

// The caller owns ap and ends it. The call blocks for up to 25 s (25000000 microseconds); signals
// that come meanwhile stay queued until wait_until. On failure reply stays null and error is never
// empty, so the Answer tests false.
Answer Client::call_v(const std::string &destination, const std::string &path, const std::string &interface,
                      const std::string &member, const char *types, va_list ap) {
    Answer a;
    sd_bus_message *m = nullptr;
    sd_bus_message_new_method_call(bus_, &m, destination.c_str(), path.c_str(), interface.c_str(), member.c_str());
    if (types && *types) sd_bus_message_appendv(m, types, ap);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    if (sd_bus_call(bus_, m, 25000000, &e, &a.reply) < 0) {
        a.error = e.name ? e.name : "(no error name)";
        a.message = e.message ? e.message : "";
    }
    sd_bus_error_free(&e);
    sd_bus_message_unref(m);
    return a;
}

// The arguments pass through C varargs and must fit types: 'y' and 'q' take a plain int, 'u' an
// unsigned, 's' a char pointer, so a std::string needs c_str().
Answer Client::call(const std::string &path, const std::string &interface, const std::string &member,
                    const char *types, ...) {
    va_list ap;
    va_start(ap, types);
    Answer a = call_v(kName, path, interface, member, types, ap);
    va_end(ap);
    return a;
}

Answer Client::call_to(const std::string &destination, const std::string &path, const std::string &interface,
                       const std::string &member, const char *types, ...) {
    va_list ap;
    va_start(ap, types);
    Answer a = call_v(destination, path, interface, member, types, ap);
    va_end(ap);
    return a;
}

namespace {

// Runs once per call sent, on its reply or its timeout, and so frees the holder that send
// allocated. The message is referenced because sd-bus drops its own reference after the callback.
int collect_answer(sd_bus_message *m, void *userdata, sd_bus_error *) {
    auto *into = static_cast<std::shared_ptr<Answer> *>(userdata);
    const sd_bus_error *e = sd_bus_message_get_error(m);
    if (e) {
        (*into)->error = e->name ? e->name : "";
        (*into)->message = e->message ? e->message : "";
    } else {
        (*into)->reply = sd_bus_message_ref(m);
    }
    delete into;
    return 0;
}

}  // namespace

void Client::send(std::shared_ptr<Answer> into, const std::string &path, const std::string &interface,
                  const std::string &member, const char *types, ...) {
    sd_bus_message *m = nullptr;
    sd_bus_message_new_method_call(bus_, &m, kName, path.c_str(), interface.c_str(), member.c_str());
    va_list ap;
    va_start(ap, types);
    if (types && *types) sd_bus_message_appendv(m, types, ap);
    va_end(ap);
    // The callback gets its own share of the answer, so the Answer outlives a test that lets go of
    // it early.
    auto *kept = new std::shared_ptr<Answer>(std::move(into));
    // Floating: the slot lives until the reply came.
    if (sd_bus_call_async(bus_, nullptr, m, collect_answer, kept, 25000000) < 0) {
        (*kept)->error = "not sent";
        // A call that was not sent never reaches collect_answer, so the holder is freed here.
        delete kept;
    }
    sd_bus_message_unref(m);
}

// Consumes the message: a second call on it goes on where the first stopped and gives an empty
// string at the end. Containers recurse, so an array of two pairs reads "[(16 100) (18 100)]"; a
// variant gets angle brackets.
std::string Client::describe(sd_bus_message *m) {
    std::string out;
    for (;;) {
        char type = 0;
        const char *contents = nullptr;
        // Zero means the end of the container entered, or of the message, and so ends this level
        // of the recursion; an error ends it too.
        if (sd_bus_message_peek_type(m, &type, &contents) <= 0) break;
        if (!out.empty()) out += " ";
        if (type == 'a' || type == 'r' || type == 'e' || type == 'v') {
            sd_bus_message_enter_container(m, type, contents);
            std::string inner = describe(m);
            sd_bus_message_exit_container(m);
            out += (type == 'a' ? "[" : type == 'v' ? "<" : "(") + inner + (type == 'a' ? "]" : type == 'v' ? ">" : ")");
            continue;
        }
        // sd-bus writes as many bytes as the type has, a boolean as an int and a string as a
        // pointer into the message, so each type is read back through its own member.
        union {
            uint8_t y;
            int b;
            int16_t n;
            uint16_t q;
            int32_t i;
            uint32_t u;
            int64_t x;
            uint64_t t;
            double d;
            const char *s;
        } v{};
        sd_bus_message_read_basic(m, type, &v);
        switch (type) {
            case 'y': out += std::to_string(v.y); break;
            case 'b': out += v.b ? "true" : "false"; break;
            case 'n': out += std::to_string(v.n); break;
            case 'q': out += std::to_string(v.q); break;
            case 'i': out += std::to_string(v.i); break;
            case 'u': out += std::to_string(v.u); break;
            case 'x': out += std::to_string(v.x); break;
            case 't': out += std::to_string(v.t); break;
            // std::to_string gives six decimals, so zero reads "0.000000".
            case 'd': out += std::to_string(v.d); break;
            default: out += std::string("'") + (v.s ? v.s : "") + "'";
        }
    }
    return out;
}

// The variant around the value is entered first, so the text is "50" and not "<50>".
std::optional<std::string> Client::property(const std::string &path, const std::string &interface,
                                            const std::string &name) {
    Answer a = call(path, "org.freedesktop.DBus.Properties", "Get", "ss", interface.c_str(), name.c_str());
    if (!a) return std::nullopt;
    sd_bus_message_enter_container(a.reply, 'v', nullptr);
    return describe(a.reply);
}

// 0xFFFF stands for a property that could not be read, so a wait_until predicate can simply try
// again. The property must be a number: std::stoul throws on other text.
uint16_t Client::u16_property(const std::string &path, const std::string &name) {
    auto text = property(path, kMonitorInterface, name);
    return text ? static_cast<uint16_t>(std::stoul(*text)) : 0xFFFF;
}

// Keeps the order the service gives. A failed call gives an empty list; the paths point into the
// reply and are copied before it is released.
std::vector<std::string> Client::monitors() {
    std::vector<std::string> out;
    Answer a = call(kManager, "org.freedesktop.DBus.Properties", "Get", "ss", kManagerInterface, "Monitors");
    if (!a) return out;
    sd_bus_message_enter_container(a.reply, 'v', "ao");
    sd_bus_message_enter_container(a.reply, 'a', "o");
    const char *path = nullptr;
    while (sd_bus_message_read_basic(a.reply, 'o', &path) > 0) out.push_back(path);
    return out;
}

namespace {

// userdata is the client's own heard vector. Returning 0 lets other handlers see the message as
// well.
int collect_signal(sd_bus_message *m, void *userdata, sd_bus_error *) {
    auto *heard = static_cast<std::vector<Heard> *>(userdata);
    Heard h;
    h.path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    h.interface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
    h.member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
    h.sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    h.text = Client::describe(m);
    heard->push_back(std::move(h));
    return 0;
}

}  // namespace

// Returns once the bus has taken the match, so whatever is signalled by a later call is collected.
// Earlier signals are not.
void Client::listen(const std::string &sender) {
    std::string match = "type='signal'" + (sender.empty() ? std::string() : ",sender='" + sender + "'");
    sd_bus_slot *slot = nullptr;
    if (sd_bus_add_match(bus_, &slot, match.c_str(), collect_signal, &heard) >= 0) slots_.push_back(slot);
}

// heard is not emptied between calls, so signals from earlier in the test are found too.
std::vector<Heard> Client::heard_member(const std::string &member) const {
    std::vector<Heard> out;
    for (auto &h : heard)
        if (h.member == member) out.push_back(h);
    return out;
}

// Dispatches all that is queued, then asks pred, then looks at the clock, so pred is asked at
// least once even with a bound of zero.
bool Client::wait_until(const std::function<bool()> &pred, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        if (pred()) return true;
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // At most 20 ms at a time, since pred may watch something that sends no message on this
        // connection, such as the emulated monitor's state.
        sd_bus_wait(bus_, std::min<uint64_t>(static_cast<uint64_t>(left.count()), 20000));
    }
}

// Asks the emulated monitor itself, under its lock, and not the service, so it shows what really
// landed.
uint16_t current(emu::Monitor &monitor, uint8_t code) {
    uint16_t value = 0;
    monitor.with_lock([&](emu::Monitor &m) { value = m.vcp[code].current; });
    return value;
}

// The first monitor with an EDID has no suffix; the second, nth 2, ends in "_2".
std::string monitor_path(const std::vector<uint8_t> &edid, int nth) {
    return std::string(kManager) + "/monitors/m" + vcpb::edid::fingerprint(edid.data(), edid.size()) +
           (nth > 1 ? "_" + std::to_string(nth) : std::string());
}

// ---- The fixture ----

void ServiceTest::set_up_monitor(emu::Monitor &m) {
    // Each feature is its current value and its maximum. The tests expect these numbers in
    // decimal: 0x10 is 16 and reads 50 of 100, 0xD6 is 214 with maximum 5.
    m.vcp[0x10] = {50, 100};
    m.vcp[0x12] = {70, 100};
    m.vcp[0x62] = {30, 100};
    m.vcp[0x60] = {0x0F, 0};
    m.vcp[0xD6] = {1, 5};
    m.vcp[0xE0] = {0, 3};
    // Lists the same six codes. The values in brackets are what a set is checked against: 0x60
    // allows 0F, 11 and 12, so 0x99 is refused.
    m.capabilities =
        "(prot(monitor)type(lcd)model(QVB27)cmds(01 02 03 F3)vcp(10 12 60(0F 11 12) 62 D6(01 04 05) "
        "E0(00 01 02 03))mccs_ver(2.2))";
}

// Also recorded in displays, where start looks up whether a monitor answers. A connector without a
// monitor is recorded but not set up.
emu::Display ServiceTest::add_monitor(const std::string &connector, unsigned card,
                                      const emu::Testbed::ConnectorOptions &options) {
    emu::Display d = bed.add_connector(card, connector, options);
    if (d.monitor) set_up_monitor(*d.monitor);
    displays.push_back(d);
    return d;
}

void ServiceTest::SetUp() {
    session = std::make_unique<desktop_test::PrivateBus>();
    setenv("DBUS_SESSION_BUS_ADDRESS", session->address().c_str(), 1);
    // An address already set is kept, as a fixture may start its own system bus first; otherwise
    // the service is given one that leads nowhere.
    if (!getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vcpbridge-test-system-bus", 1);
    state_home = scratch.path() + "/state";
    std::filesystem::create_directory(state_home);
    setenv("XDG_STATE_HOME", state_home.c_str(), 1);
    // No profile table of the developer's.
    std::string config = scratch.path() + "/config";
    std::filesystem::create_directory(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    client = std::make_unique<Client>(session->address());
}

void ServiceTest::start(const std::vector<std::string> &args) {
    std::vector<std::string> argv{"serve"};
    argv.insert(argv.end(), args.begin(), args.end());
    served = std::make_unique<desktop_test::Watch>(argv);
    ASSERT_TRUE(served->wait_for_output("serving ")) << served->output();
    // Each monitor reads its capabilities and the named features it lists,
    // the power mode last.
    for (auto &path : client->monitors()) {
        // Text from describe, so quoted; the connector is quoted below to compare.
        auto device = client->property(path, kMonitorInterface, "DeviceName").value_or("");
        bool answers = false;
        for (auto &d : displays)
            if (d.monitor && "'" + d.connector + "'" == device) answers = d.monitor->answers_ddc;
        // A monitor that does not answer DDC/CI would never show its maximums, and the wait would
        // run to its bound.
        if (!answers) continue;
        EXPECT_TRUE(client->wait_until([&] {
            return client->property(path, kMonitorInterface, "Maximums").value_or("").find("(214 ") != std::string::npos;
        })) << path << ": " << served->output();
    }
}

// Gives -1 when nothing was started. served is kept, so its output can still be read.
int ServiceTest::stop() {
    if (!served) return -1;
    int status = served->stop(SIGTERM);
    return status;
}

// The child and the client leave the bus before it goes. Violations are read after the child has
// ended, so they cover its shutdown too.
void ServiceTest::TearDown() {
    if (served && served->pid() > 0) {
        EXPECT_EQ(stop(), 0) << served->output();
    }
    served.reset();
    client.reset();
    session.reset();
    auto violations = bed.violations();
    EXPECT_TRUE(violations.empty()) << (violations.empty() ? "" : violations.front());
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace service_test
