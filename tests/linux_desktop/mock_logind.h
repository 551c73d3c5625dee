// logind as python3-dbusmock's template plays it, on a private system bus
// of the test's own (DBUS_SYSTEM_BUS_ADDRESS points at it, and
// DBUS_SESSION_BUS_ADDRESS at a socket that does not exist, so that no
// client launches a session bus). Stopped when it goes.
#pragma once

#include <sys/types.h>

#include "private_bus.h"

namespace desktop_test {

class MockLogind {
   public:
    // Throws when the mock does not come up within the bound.
    MockLogind();
    ~MockLogind();
    MockLogind(const MockLogind &) = delete;
    MockLogind &operator=(const MockLogind &) = delete;

    // PrepareForSleep(sleeping) from logind's own name.
    void prepare_for_sleep(bool sleeping);
    // The same signal, path and interface from another client of the bus.
    void look_alike(bool sleeping);

   private:
    PrivateBus bus_{"system"};
    pid_t mock_ = -1;
};

}  // namespace desktop_test
