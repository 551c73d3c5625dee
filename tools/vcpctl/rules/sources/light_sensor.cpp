/*
 * Claims the ambient light sensor over the system bus and hands each level, with its unit, to one
 * callback. The values read at the claim and the later change signals both go through tell(),
 * which keeps the last unit and level. A change of the proxy's owner drops the claim, and a new
 * owner is claimed again. The host has to watch fd() and call process() for signals to be handled.
 */
#include "rules/sources/light_sensor.h"

namespace vcpctl::rules {

namespace {

namespace dbus = vcpb::platform::linux_os::door::dbus;

constexpr const char *kProxy = "net.hadess.SensorProxy";
constexpr const char *kPath = "/net/hadess/SensorProxy";

}  // namespace

std::unique_ptr<LightSensor> LightSensor::open(Reading on_reading, std::string *why) {
    auto opening = dbus::Bus::open(dbus::BusKind::system);
    if (!opening.bus) {
        *why = "no system bus: " + opening.problem;
        return nullptr;
    }
    std::unique_ptr<LightSensor> s(new LightSensor);
    s->bus_ = std::move(opening.bus);
    s->on_reading_ = std::move(on_reading);
    // The handlers keep this bare pointer. It stays good when the unique_ptr is handed on, as the
    // object itself does not move.
    LightSensor *self = s.get();
    // Heard first, then claimed: a change between the two is not lost.
    s->changes_ = s->bus_->watch_properties(kProxy, kPath, kProxy,
                                            [self](const dbus::PeerProperties &changed) { self->tell(changed); }, why);
    if (!s->changes_) return nullptr;
    // A proxy that restarts forgets its claims.
    s->owner_ = s->bus_->subscribe(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged", "sss",
        [self](const dbus::Values &v) {
            if (std::get<std::string>(v[0]) != kProxy) return;
            self->claimed_ = false;
            std::string ignored;
            // The third string is the new owner; empty means the proxy has gone, and there is
            // nothing to claim.
            if (!std::get<std::string>(v[2]).empty()) self->claim(&ignored);
        },
        why);
    if (!s->claim(why)) {
        // No proxy yet (it starts late, or restarts): claimed when its
        // name gets an owner. A proxy without a light sensor has none to
        // give.
        if (!s->bus_->owner(kProxy).empty()) return nullptr;
        *why = "iio-sensor-proxy is not running; its light sensor is claimed when it starts";
    }
    return s;
}

bool LightSensor::claim(std::string *why) {
    auto has = bus_->get_property(kProxy, kPath, kProxy, "HasAmbientLight", why);
    if (!has || !std::holds_alternative<bool>(*has)) {
        *why = "iio-sensor-proxy does not answer (" + *why + ")";
        return false;
    }
    if (!std::get<bool>(*has)) {
        *why = "iio-sensor-proxy has no light sensor";
        return false;
    }
    if (!bus_->call(kProxy, kPath, kProxy, "ClaimLight", "", {}, why)) {
        *why = "the light sensor could not be claimed (" + *why + ")";
        return false;
    }
    // Set before tell(), which holds back levels while the sensor is unclaimed.
    claimed_ = true;
    // Unit and level are gathered into one change, so the first reading carries the proxy's own
    // unit. If either cannot be read, the claim stands all the same.
    dbus::PeerProperties now;
    if (auto unit = bus_->get_property(kProxy, kPath, kProxy, "LightLevelUnit", why)) now["LightLevelUnit"] = *unit;
    if (auto level = bus_->get_property(kProxy, kPath, kProxy, "LightLevel", why)) now["LightLevel"] = *level;
    tell(now);
    return true;
}

// The unit is taken before the level: a change with both reports the new pair, one with only a
// level of 120 reports it in the unit last heard, and one with only a unit reports nothing. Values
// of an unexpected type are passed over.
void LightSensor::tell(const dbus::PeerProperties &changed) {
    bool level = false;
    if (auto it = changed.find("LightLevelUnit"); it != changed.end() && std::holds_alternative<std::string>(it->second))
        unit_ = std::get<std::string>(it->second);
    if (auto it = changed.find("LightLevel"); it != changed.end() && std::holds_alternative<double>(it->second)) {
        level_ = std::get<double>(it->second);
        level = true;
    }
    if (level && claimed_ && on_reading_) on_reading_(level_, unit_);
}

LightSensor::~LightSensor() {
    // The registrations go first, so no handler can reach the object while it is being taken down.
    // The sensor is released only if it is claimed and the bus still works.
    changes_.reset();
    owner_.reset();
    if (bus_ && claimed_ && !bus_->lost()) bus_->call(kProxy, kPath, kProxy, "ReleaseLight", "", {}, nullptr, 500);
}

int LightSensor::fd() const { return bus_->fd(); }
bool LightSensor::process() { return bus_->process() >= 0; }
uint64_t LightSensor::dropped() const { return bus_->dropped(); }

}  // namespace vcpctl::rules
