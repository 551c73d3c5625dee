// The stand-in for the session service (gnome/displays_stand_in.py) on a
// test's private session bus, and the test's side of it: the monitors it
// serves, a value changed as the monitor or a rule would, and the record
// of every call it took and every write that landed. Stopped when it goes.
#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "x_session.h"

namespace desktop_test {

class DisplaysStandIn {
   public:
    // monitors: the list the script takes (see its header); write_ms: how
    // long a write takes to land. Waits until the service's name has an
    // owner; throws when it does not come.
    DisplaysStandIn(const std::string &bus_address, const nlohmann::json &monitors, int write_ms = 50);
    ~DisplaysStandIn();
    DisplaysStandIn(const DisplaysStandIn &) = delete;
    DisplaysStandIn &operator=(const DisplaysStandIn &) = delete;

    // Its unique name on the bus.
    const std::string &owner() const { return owner_; }
    static std::string path_of(const std::string &edid_hash) {
        return "/org/vcpbridge/Displays1/monitors/m" + edid_hash;
    }

    std::string add_monitor(const nlohmann::json &monitor);
    void remove_monitor(const std::string &path);
    // A value that landed without a client's write (context "read", or a
    // rule's "rule:NAME"): VcpChanged and PropertiesChanged from the service.
    void change_value(const std::string &path, uint8_t code, uint16_t value, const std::string &context);
    void set_online(const std::string &path, bool online);
    void set_maximum(const std::string &path, uint8_t code, uint16_t maximum);
    // {"calls": [{method, path, sender, code, value, context, flags, t}],
    //  "landed": [{path, code, value, context, t}]}, t in seconds of the
    // monotonic clock.
    nlohmann::json record();
    void clear();
    // Ends the process (its name goes with it).
    void stop();

   private:
    void call(const char *method, const char *types, ...);

    Scratch scratch_;
    sd_bus *bus_ = nullptr;
    pid_t process_ = -1;
    std::string owner_;
};

}  // namespace desktop_test
