// Plain sd-bus connections of the test's own on its private bus: the
// impostors of the tests that check who may speak to the watcher.
#pragma once

#include <stdlib.h>
#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <string>

namespace desktop_test {

// Connected and said hello; null when the bus does not take it.
inline sd_bus *connect_peer(const std::string &address) {
    sd_bus *bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    sd_bus_set_address(bus, address.c_str());
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// The GNOME extension's FocusChanged(pid, window), sent straight to every
// connection of a process other than this one; how many got it.
inline int send_focus_to_process(sd_bus *from, pid_t process, int32_t pid, const char *window) {
    const char *self = nullptr;
    sd_bus_get_unique_name(from, &self);
    char **names = nullptr;
    if (sd_bus_list_names(from, &names, nullptr) < 0) return 0;
    int sent = 0;
    for (char **n = names; n && *n; ++n) {
        sd_bus_creds *creds = nullptr;
        pid_t owner = 0;
        if ((*n)[0] == ':' && std::string(*n) != self &&
            sd_bus_get_name_creds(from, *n, SD_BUS_CREDS_PID, &creds) >= 0 &&
            sd_bus_creds_get_pid(creds, &owner) >= 0 && owner == process) {
            sd_bus_message *m = nullptr;
            sd_bus_message_new_signal(from, &m, "/org/vcpbridge/Focus", "org.vcpbridge.Focus", "FocusChanged");
            sd_bus_message_set_destination(m, *n);
            sd_bus_message_append(m, "is", pid, window);
            if (sd_bus_send(from, m, nullptr) >= 0) ++sent;
            sd_bus_message_unref(m);
        }
        sd_bus_creds_unref(creds);
        free(*n);
    }
    free(names);
    return sent;
}

}  // namespace desktop_test
