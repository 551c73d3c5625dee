// The room's light from iio-sensor-proxy (net.hadess.SensorProxy on the
// system bus): the light sensor claimed, its level and unit read, and
// their changes heard from PropertiesChanged, only from the owner of the
// name (the D-Bus client drops look-alikes). When the proxy restarts, the
// sensor is claimed again. Readings go to the engine as they are; it
// refuses the absurd ones and merges a flood.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/linux/door.h"

namespace vcpctl::rules {

class LightSensor {
   public:
    using Reading = std::function<void(double value, const std::string &unit)>;
    // Null, with the reason, without a system bus or when the proxy has no
    // light sensor; while the proxy is not running, the sensor waits for
    // it (with the reason in *why all the same).
    static std::unique_ptr<LightSensor> open(Reading on_reading, std::string *why);
    ~LightSensor();
    LightSensor(const LightSensor &) = delete;
    LightSensor &operator=(const LightSensor &) = delete;

    // For the host's loop: readable when the bus has something.
    int fd() const;
    // Runs what is pending; false once the bus is lost.
    bool process();
    // Messages dropped: from another sender than the proxy, or malformed.
    uint64_t dropped() const;

   private:
    LightSensor() = default;
    bool claim(std::string *why);
    void tell(const vcpb::platform::linux_os::dbus::PeerProperties &changed);

    std::unique_ptr<vcpb::platform::linux_os::dbus::Bus> bus_;
    vcpb::platform::linux_os::dbus::Registration changes_, owner_;
    Reading on_reading_;
    std::string unit_ = "lux";
    double level_ = 0;
    bool claimed_ = false;
};

}  // namespace vcpctl::rules
