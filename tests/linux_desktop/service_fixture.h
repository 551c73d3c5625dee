// vcpctl serve on the emulated machine of tests/linux/ (under umockdev's
// preload, its monitors counting every exchange) and on a private session
// bus of the test's own, with a client of the test's own: a plain sd-bus
// connection that calls, reads properties and collects signals.
#pragma once

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mock_logind.h"
#include "private_bus.h"
#include "testbed.h"
#include "vcpctl_child.h"
#include "x_session.h"

namespace service_test {

constexpr const char *kName = "org.vcpbridge.Displays1";
constexpr const char *kManager = "/org/vcpbridge/Displays1";
constexpr const char *kManagerInterface = "org.vcpbridge.Displays1.Manager";
constexpr const char *kMonitorInterface = "org.vcpbridge.Displays1.Monitor";

// A signal as the client heard it.
struct Heard {
    std::string path, interface, member, sender;
    std::string text;  // its arguments, as text (Client::describe)
};

// What a call gave: its reply (to read with sd_bus_message_read), or the
// error's name and message.
struct Answer {
    sd_bus_message *reply = nullptr;
    std::string error, message;
    Answer() = default;
    Answer(Answer &&o) noexcept : reply(o.reply), error(std::move(o.error)), message(std::move(o.message)) {
        o.reply = nullptr;
    }
    Answer &operator=(Answer &&o) noexcept;
    ~Answer();
    explicit operator bool() const { return reply && error.empty(); }
};

class Client {
   public:
    explicit Client(const std::string &address);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    sd_bus *bus() const { return bus_; }
    std::string unique() const;

    // A method call waiting for its reply; the arguments as for
    // sd_bus_message_append.
    Answer call(const std::string &path, const std::string &interface, const std::string &member,
                const char *types = nullptr, ...);
    Answer call_to(const std::string &destination, const std::string &path, const std::string &interface,
                   const std::string &member, const char *types = nullptr, ...);
    // A method call sent without waiting; its answer is collected into
    // *into once it comes (during wait_until).
    void send(std::shared_ptr<Answer> into, const std::string &path, const std::string &interface,
              const std::string &member, const char *types, ...);

    // A property as text (describe), or nothing when it cannot be read.
    std::optional<std::string> property(const std::string &path, const std::string &interface, const std::string &name);
    uint16_t u16_property(const std::string &path, const std::string &name);
    // The monitors' object paths, from the manager's Monitors property.
    std::vector<std::string> monitors();

    // Every signal of the service's name (or any, empty) collected from now.
    void listen(const std::string &sender = kName);
    std::vector<Heard> heard;
    std::vector<Heard> heard_member(const std::string &member) const;

    // Processes the connection until pred holds, at most bound; false when
    // it did not.
    bool wait_until(const std::function<bool()> &pred,
                    std::chrono::milliseconds bound = std::chrono::duration_cast<std::chrono::milliseconds>(desktop_test::kBound));

    // A message's arguments from where it stands, as text: "42 'text' [1 2]".
    static std::string describe(sd_bus_message *m);

   private:
    Answer call_v(const std::string &destination, const std::string &path, const std::string &interface,
                  const std::string &member, const char *types, va_list ap);
    sd_bus *bus_ = nullptr;
    std::vector<sd_bus_slot *> slots_;
};

// The value the emulated monitor shows now.
uint16_t current(vcpb::emulator::Monitor &monitor, uint8_t code);

// The monitor object of an EDID's fingerprint.
std::string monitor_path(const std::vector<uint8_t> &edid, int nth = 1);

// An emulated machine, a private session bus and vcpctl serve on them;
// the test adds monitors in SetUp before start().
class ServiceTest : public testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;

    // Starts vcpctl serve with these arguments, waits until its name is on
    // the bus and its monitors have read what they read at start.
    void start(const std::vector<std::string> &args = {});
    // Stops it (SIGTERM); its exit status.
    int stop();
    // A monitor of the test, with a capabilities string listing brightness,
    // contrast, volume, input (with its values) and power.
    vcpb::emulator::Display add_monitor(const std::string &connector, unsigned card,
                                        const vcpb::emulator::Testbed::ConnectorOptions &options = {});
    static void set_up_monitor(vcpb::emulator::Monitor &m);

    vcpb::emulator::Testbed bed;
    desktop_test::Scratch scratch;
    std::unique_ptr<desktop_test::PrivateBus> session;
    std::unique_ptr<Client> client;
    std::unique_ptr<desktop_test::Watch> served;
    std::vector<vcpb::emulator::Display> displays;
    std::string state_home;  // XDG_STATE_HOME of the service
};

}  // namespace service_test
