// The field's D-Bus display service's interface (com.ddcutil.DdcutilService,
// /com/ddcutil/DdcutilObject, com.ddcutil.DdcutilInterface), over the
// service's own engine, for the clients that speak it today: its methods,
// signals and properties in their form (status codes and messages rather
// than D-Bus errors, display numbers or base64 EDIDs to name a monitor),
// with the service's behaviour behind them: writes coalesced per code,
// monitors served side by side, hot-plug heard from the kernel. Only with
// `vcpctl serve --ddcutil-compatible`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/door.h"
#include "service/service.h"

namespace vcpctl::service {

constexpr const char *kCompatibleBusName = "com.ddcutil.DdcutilService";
constexpr const char *kCompatiblePath = "/com/ddcutil/DdcutilObject";
constexpr const char *kCompatibleInterface = "com.ddcutil.DdcutilInterface";

// Standard base64 with padding; decode() refuses anything else.
std::string base64_encode(const std::vector<uint8_t> &bytes);
bool base64_decode(const std::string &text, std::vector<uint8_t> *bytes);

class CompatibleInterface : public Listener {
   public:
    CompatibleInterface(vcpb::platform::linux_os::door::dbus::Server &server, Service &service);
    bool start(std::string *why);
    // Once the name is ours.
    void initialized();

   private:
    using Call = vcpb::platform::linux_os::door::dbus::Call;
    using Reader = vcpb::platform::linux_os::door::dbus::Reader;
    using Writer = vcpb::platform::linux_os::door::dbus::Writer;

    struct Lookup {
        Served *monitor = nullptr;
        int number = -1;   // as Detect numbers it
        std::string why;   // when not found
    };
    // The monitor a call names: its display number, else (number -1) its
    // EDID's base64 text (a unique prefix of it with EDID_PREFIX).
    Lookup find(int32_t number, const std::string &edid_text, uint32_t flags);
    std::vector<Served *> usable() const;

    void added(Served &m) override;
    void removed(Served &m) override;
    void landed(Served &m, uint8_t code, uint16_t value, const Origin &origin) override;
    void woke(Served &m) override;

    std::shared_ptr<const vcpb::platform::linux_os::door::dbus::Interface> interface();
    void connectivity(Served &m, int32_t event);

    vcpb::platform::linux_os::door::dbus::Server &server_;
    Service &service_;
    std::unique_ptr<vcpb::platform::linux_os::door::dbus::Object> object_;
    // The properties clients may set; only kept and reported: the service
    // polls nothing and keeps the standard's waits whatever they say.
    bool emit_connectivity_ = false;
    bool info_logging_ = false;
    bool dynamic_sleep_ = false;
    uint32_t output_level_ = 0;
    uint32_t poll_interval_ = 30;
    double poll_cascade_interval_ = 0.5;
    std::map<std::string, double> multipliers_;  // by monitor id
};

}  // namespace vcpctl::service
