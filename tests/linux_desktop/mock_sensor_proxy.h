// iio-sensor-proxy as python3-dbusmock's template plays it, on a private
// system bus of the test's own (DBUS_SYSTEM_BUS_ADDRESS points at it), with
// a light sensor whose level the test sets. Stopped when it goes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "private_bus.h"

namespace desktop_test {

class MockSensorProxy {
   public:
    // Throws when the mock does not come up within the bound. On the bus at
    // `address` when one is given (the test's own, made before), else on one
    // of its own.
    explicit MockSensorProxy(double lux = 100, bool has_light = true, const std::string &address = "");
    ~MockSensorProxy();
    MockSensorProxy(const MockSensorProxy &) = delete;
    MockSensorProxy &operator=(const MockSensorProxy &) = delete;

    // The sensor reads this now: the proxy tells those who claimed it.
    void set_level(double value);
    void set_unit(const std::string &unit);
    // A PropertiesChanged of the same form from another client of the bus.
    void look_alike(double value);

   private:
    std::unique_ptr<PrivateBus> bus_;
    pid_t mock_ = -1;
};

}  // namespace desktop_test
