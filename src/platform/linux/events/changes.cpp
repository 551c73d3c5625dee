/*
 * Turns udev's hot-plug messages and logind's wake signal into calls of one host callback.
 * listen_for_system_changes() opens the two sources and puts their descriptors in the event loop's
 * set; dispatch_system_changes() then asks both at every dispatch, releases buses that went and
 * tells the host. Callback and sources live in one process-wide Listening, and either source may
 * be missing without stopping the other.
 */
#include "platform/linux/events/changes.h"

#include <memory>
#include <string>

#include "platform/linux/backend.h"
#include "platform/linux/monitors.h"
#include "platform/linux/os/dbus.h"
#include "platform/linux/watcher.h"
#include "platform/linux/ddc/displays.h"
#include "platform/linux/events/hotplug.h"
#include "platform/linux/events/loop.h"

namespace vcpb::platform::linux_os {

namespace {

// logind's PrepareForSleep on the system bus: true before the system
// sleeps, false once it has woken. Only its owner of org.freedesktop.login1
// is heard (the client's sender check).
struct SleepWatch {
    // Declared before the registration, so that it is destroyed after it.
    std::unique_ptr<dbus::Bus> bus;
    dbus::Registration prepare_for_sleep;
    bool woke = false;  // heard during the last process(), told after it

    static std::unique_ptr<SleepWatch> open(std::string *why) {
        auto opening = dbus::Bus::open(dbus::BusKind::system);
        if (!opening.bus) {
            *why = opening.problem;
            return nullptr;
        }
        auto w = std::make_unique<SleepWatch>();
        w->bus = std::move(opening.bus);
        // The handler keeps a plain pointer. It stays valid when the unique_ptr is moved, because
        // the SleepWatch itself does not move on the heap.
        SleepWatch *self = w.get();
        w->prepare_for_sleep = w->bus->subscribe(
            "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            "b",
            [self](const dbus::Values &args) {
                // Only noted here, inside process(): a host told at this point could stop
                // listening and destroy the bus while it is still being processed.
                if (!std::get<bool>(args.at(0))) self->woke = true;
            },
            why);
        if (!w->prepare_for_sleep) return nullptr;
        return w;
    }
};

struct Listening {
    vcpb_system_change_callback callback = nullptr;
    void *context = nullptr;
    std::unique_ptr<Hotplug> hotplug;
    std::unique_ptr<SleepWatch> sleep;
};

Listening &listening() {
    static Listening l;
    return l;
}

void stop_hotplug() {
    Listening &l = listening();
    if (!l.hotplug) return;
    // Both descriptors leave the epoll set while they are still open; the reset below closes them.
    remove_source(l.hotplug->monitor_fd());
    remove_source(l.hotplug->timer_fd());
    l.hotplug.reset();
}

void stop_sleep_watch() {
    Listening &l = listening();
    if (!l.sleep) return;
    remove_source(l.sleep->bus->fd());
    l.sleep.reset();
}

}  // namespace

std::string sleep_watch_problem() {
    std::string why;
    return SleepWatch::open(&why) ? std::string() : why;
}

int listen_for_system_changes(vcpb_system_change_callback callback, void *context) {
    if (events_fd() < 0) return -1;
    Listening &l = listening();
    // A repeated call swaps the callback and context, keeps the sources that are open and tries
    // again those that failed before.
    l.callback = callback;
    l.context = context;
    if (!callback) {
        stop_hotplug();
        stop_sleep_watch();
        return 0;
    }
    // These two need no source opened here, so they are reported even when both sources fail. With
    // only the sleep watch open, the result is these two and VCPB_SYSTEM_WOKE.
    int heard = VCPB_DESKTOP_LOST | VCPB_DESKTOP_BACK;
    if (!l.hotplug) {
        std::string why;
        l.hotplug = Hotplug::open(&why);
        // If only the first descriptor could be added, stop_hotplug() takes it out again, so
        // hot-plug is heard with both or not at all.
        if (l.hotplug && !(add_source(l.hotplug->monitor_fd()) && add_source(l.hotplug->timer_fd()))) stop_hotplug();
    }
    if (l.hotplug) heard |= VCPB_DISPLAYS_CHANGED;
    if (!l.sleep) {
        std::string why;
        l.sleep = SleepWatch::open(&why);
        if (l.sleep && !add_source(l.sleep->bus->fd())) l.sleep.reset();
    }
    if (l.sleep) heard |= VCPB_SYSTEM_WOKE;
    return heard;
}

bool system_changes_heard() { return listening().callback != nullptr; }

void tell_system_change(int change) {
    Listening &l = listening();
    if (l.callback) l.callback(change, l.context);
}

void dispatch_system_changes() {
    Listening &l = listening();
    if (l.hotplug) {
        Hotplug::Taken taken = l.hotplug->take();
        // Released at once, without waiting for the burst to settle.
        for (unsigned bus : taken.removed_buses) release_bus(bus);
        if (taken.settled) {
            // Stale buses are released against a fresh snapshot before the host is told, so
            // whatever its callback does comes after the release.
            release_stale_buses(read_snapshot());
            tell_system_change(VCPB_DISPLAYS_CHANGED);
        }
    }
    if (l.sleep) {
        // A system bus that went away (dbus restarted) is not waited for:
        // wakes go unheard from then on, and the descriptor stays quiet.
        if (l.sleep->bus->process() < 0) {
            stop_sleep_watch();
        } else if (l.sleep->woke) {
            // Cleared before the call, because the callback may stop listening and destroy this
            // watch.
            l.sleep->woke = false;
            tell_system_change(VCPB_SYSTEM_WOKE);
        }
    }
}

}  // namespace vcpb::platform::linux_os
