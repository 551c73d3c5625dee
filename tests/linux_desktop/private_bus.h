// A private dbus-daemon for a test, on a socket in a scratch folder of its
// own, allowing everything, so that a test never meets the machine's own
// session or system bus. Stopped when it goes.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "x_session.h"

namespace desktop_test {

class PrivateBus {
   public:
    // type: "session" or "system" (only what the daemon calls itself; both
    // allow anyone to own any name and to send anything); services: the
    // .service files of the programs it may start on demand (none else);
    // user: who runs it, in a folder of that user's (mode 0700) whose
    // socket is named as a session bus's in a runtime folder ("bus").
    // Throws when the daemon does not come up.
    explicit PrivateBus(const std::string &type = "session", const std::vector<std::string> &services = {},
                        uid_t user = getuid());
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    const std::string &address() const { return address_; }
    const std::string &folder() const { return scratch_.path(); }
    std::string socket() const { return scratch_.path() + "/bus"; }
    // Kills the daemon: its clients see their connection end.
    void stop();

   private:
    Scratch scratch_;
    std::string address_;
    pid_t daemon_ = -1;
};

}  // namespace desktop_test
