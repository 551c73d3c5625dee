// org.vcpbridge.Displays1 on the session bus: the Manager and
// ObjectManager at /org/vcpbridge/Displays1, one Monitor object per
// connected monitor below it (data/dbus/org.vcpbridge.Displays1.xml,
// docs/service.md). Every argument is checked before the service is asked:
// flags the interface does not define, a context or selector longer than
// kLongestText, a poll shorter than the shortest, each refused with
// InvalidArgument and a message that says why.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/door.h"
#include "service/service.h"

namespace vcpctl::service {

constexpr const char *kBusName = "org.vcpbridge.Displays1";
constexpr const char *kManagerPath = "/org/vcpbridge/Displays1";
constexpr const char *kManagerInterface = "org.vcpbridge.Displays1.Manager";
constexpr const char *kMonitorInterface = "org.vcpbridge.Displays1.Monitor";
constexpr const char *kInterfaceVersion = "1.0";
constexpr std::size_t kLongestText = 256;

// The flags of GetVcp and SetVcp/StepVcp.
constexpr uint32_t kCached = 1;
constexpr uint32_t kQueued = 8;

class DisplaysInterface : public Listener {
   public:
    DisplaysInterface(vcpb::platform::linux_os::door::dbus::Server &server, Service &service);
    ~DisplaysInterface() override;
    // The manager's objects on the bus; false with why.
    bool start(std::string *why);

    static std::string path_of(const Served &monitor);

   private:
    using Call = vcpb::platform::linux_os::door::dbus::Call;
    using Reader = vcpb::platform::linux_os::door::dbus::Reader;
    using Writer = vcpb::platform::linux_os::door::dbus::Writer;

    void added(Served &m) override;
    void removed(Served &m) override;
    void landed(Served &m, uint8_t code, uint16_t value, const Origin &origin) override;
    void read_changed(Served &m, uint8_t code, uint16_t value) override;
    void known_changed(Served &m, uint8_t code) override;
    void online_changed(Served &m) override;
    void selector_changed(Served &m) override;
    void capabilities_known(Served &m) override;
    void display_mode_switched(Served &m, uint16_t mode, const std::string &application) override;
    void rule_applied(Served &m, const std::string &rule, const std::map<uint8_t, uint16_t> &values) override;

    std::shared_ptr<const vcpb::platform::linux_os::door::dbus::Interface> manager_interface();
    std::shared_ptr<const vcpb::platform::linux_os::door::dbus::Interface> monitor_interface(const std::string &id);
    void watch(Served &m, uint8_t code, uint32_t seconds, const std::string &sender);
    // The monitor the desktop names for the place; null, the call failed
    // with why, when the desktop does not tell or names none of ours.
    Served *monitor_at(vcpb::platform::linux_os::door::Place place, Call &call);

    vcpb::platform::linux_os::door::dbus::Server &server_;
    Service &service_;
    std::unique_ptr<vcpb::platform::linux_os::door::dbus::Object> manager_;
    std::map<std::string, std::unique_ptr<vcpb::platform::linux_os::door::dbus::Object>> objects_;  // by path
    // The callers that asked for polls, until they leave the bus.
    std::map<std::string, std::unique_ptr<vcpb::platform::linux_os::door::dbus::Departure>> pollers_;
    std::vector<std::unique_ptr<vcpb::platform::linux_os::door::dbus::Departure>> gone_pollers_;
};

// The D-Bus error name for what went wrong.
std::string error_name(Failure failure);

}  // namespace vcpctl::service
