// An emulated machine for the Linux platform, built with umockdev: PCI
// display adapters with DRM cards, connectors with status, enabled, dpms
// and EDID, I2C adapters with their i2c-dev devices and /dev/i2c-N nodes,
// the connectors' ddc links, and an emulated monitor (monitor.h) behind
// each bus.
//
// The process that builds it must run under umockdev's preload
// (run_under_preload()); so do the processes it starts, which inherit
// LD_PRELOAD and UMOCKDEV_DIR and reach the same monitors, whose responders
// run in this process.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "monitor.h"

namespace vcpb::emulator {

// Re-executes the program under umockdev's preload, and after it the tests'
// own (fortify_preload.c), unless it already runs there (with ASan told not
// to mind the preloads coming first).
void run_under_preload(char **argv);

// How a connector's DDC bus can be found.
enum class Attach {
    ddc_link,    // the connector's ddc link names the bus
    child,       // the bus is an i2c-N adapter below the connector (DisplayPort AUX)
    edid_only,   // neither: the bus is the card's, found by its EDID at 0x50
    none,        // no bus at all (an internal panel without DDC/CI)
};

struct Display {
    std::string connector;  // card0-DP-1
    unsigned bus = 0;       // N of /dev/i2c-N; meaningless for Attach::none
    Monitor *monitor = nullptr;
};

// An EDID base block for an emulated display: manufacturer ID (pick one no
// table lists), product code, serial, product name.
std::vector<uint8_t> make_edid(const std::string &pnp, uint16_t product, uint32_t serial, const std::string &name);

class Testbed {
   public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed &) = delete;
    Testbed &operator=(const Testbed &) = delete;

    std::string root() const { return root_; }
    // The folder of remembered capabilities of the processes on this
    // machine: XDG_CACHE_HOME is set, for this process and its children,
    // to an empty folder of the testbed's own.
    std::string capabilities_cache() const { return cache_root_ + "/vcpbridge"; }

    // A PCI display adapter with DRM card cardN; returns N. Cards are
    // numbered in the order they are added.
    unsigned add_card(const std::string &driver = "emudrm");

    struct ConnectorOptions {
        bool connected = true;
        bool enabled = true;
        std::vector<uint8_t> edid;  // empty: make_edid with an unlisted ID and a name from the connector
        Attach attach = Attach::ddc_link;
        std::string bus_name;  // the adapter's name; empty: a name of ours
    };
    // A connector such as "DP-1" on card N, with a bus and a monitor unless
    // attach is none.
    Display add_connector(unsigned card, const std::string &type, const ConnectorOptions &options);
    Display add_connector(unsigned card, const std::string &type) { return add_connector(card, type, ConnectorOptions{}); }

    // An I2C bus of the card's adapter that carries no display.
    unsigned add_bus(unsigned card, const std::string &name);

    // A laptop panel's backlight, /sys/class/backlight/<name>, below the
    // card: type "firmware", "platform" or "raw".
    void add_backlight(unsigned card, const std::string &name, const std::string &type, unsigned max, unsigned now);
    // Its brightness changed, as the keys or a write of the file change it:
    // the attribute, then `change` on the device when tell (the kernel
    // tells; some drivers do not).
    void set_backlight(const std::string &name, unsigned now, bool tell = true);

    Monitor &monitor(unsigned bus);

    // Faults of the machine, for the tool that diagnoses them.
    void unload_i2c_dev();           // no i2c-dev: no /dev/i2c-N nodes, no i2c-dev class
    // The bus's node closed to the tool under test. As root, the node is
    // root's with mode 0600, and the tool must run as another user
    // (RunOptions::as_nobody: root opens any node); as any other user, the
    // node has no permission left, not even for its owner. The rest of the
    // testbed stays readable to all.
    void deny_access(unsigned bus);
    // Every file of the testbed open to every user, for a tool run as
    // another user than the test's.
    void open_to_all();
    // False when a node that deny_access() closed is still open to the tool
    // (a user with a capability such as CAP_DAC_OVERRIDE): then no
    // permission problem could be staged.
    bool access_denied() const { return access_denied_; }
    // The bus's lock taken and kept, as by a process stopped mid-exchange,
    // until release_bus_lock() or the testbed's end.
    void hold_bus_lock(unsigned bus);
    void release_bus_lock(unsigned bus);

    // Hot-plug, told as a kernel and udevd tell it: uevents that a udev
    // monitor in a process under the preload hears. Let one process per
    // testbed listen (two that get the same descriptor number share one
    // socket).
    //
    // The connector disconnected (status, no EDID), then `change` with
    // HOTPLUG=1 on its card. Its bus stays, and nothing on it answers any
    // more: every transfer is NACKed.
    void unplug(const Display &display);
    // The same, with the bus removed as a dock or MST port takes it away:
    // `remove` for i2c-dev/i2c-N and i2c-N, then their sysfs, the ddc link
    // and the node go; a descriptor opened before gets EIO from then on.
    void unplug_removing_bus(const Display &display);
    struct PlugOptions {
        // A new bus: the same number as before (when its bus was removed) or
        // another. Ignored when the connector kept its bus.
        bool same_bus_number = true;
        std::vector<uint8_t> edid;  // empty: the EDID it had
        // Sets the monitor up before the machine tells of it (under its
        // lock: call none of its locking members).
        std::function<void(Monitor &)> setup;
        // Its DDC/CI dead from the plug on, for this long (go_dead_for).
        std::chrono::milliseconds dead_for{0};
    };
    // A monitor plugged into the connector again: on its kept bus, or on a
    // new one (`add` uevents as umockdev adds the devices); status and EDID
    // set; then, with everything in place, `change` with HOTPLUG=1 on the
    // card. The monitor behind a new bus starts afresh (no VCP values, no
    // capabilities): options.setup sets it up.
    Display plug(const Display &display, const PlugOptions &options);
    Display plug(const Display &display) { return plug(display, PlugOptions{}); }
    // How many descriptors processes still hold on buses that were removed.
    int open_on_removed_buses();

    // Every violation of every monitor, and their total exchanges.
    std::vector<std::string> violations();
    unsigned requests();

   private:
    struct Card {
        std::string pci, drm;
        unsigned index = 0;
    };
    struct Bus;
    struct Connector {
        std::string path;  // sysfs
        unsigned card = 0;
        Attach attach = Attach::ddc_link;
        std::string bus_name;
        unsigned bus = 0;
        bool bus_removed = false;
    };
    unsigned make_bus(const std::string &parent, const std::string &name, const std::string &link_from,
                      unsigned number = 0);
    void set_connected(const Connector &c, const std::vector<uint8_t> &edid);
    void hotplug_event(unsigned card);
    Bus &bus(unsigned number);

    void *testbed_ = nullptr;  // UMockdevTestbed
    std::string root_;
    std::string cache_root_;  // XDG_CACHE_HOME
    std::vector<Card> cards_;
    std::vector<std::unique_ptr<Bus>> buses_;
    std::map<std::string, Connector> connectors_;
    unsigned next_bus_ = 3;
    bool i2c_dev_ = true;
    bool access_denied_ = true;
    std::map<unsigned, int> held_locks_;  // bus, descriptor holding its flock
    std::map<std::string, std::string> backlights_;  // name, sysfs path
};

// How many of this process's descriptors are open on the file at path: a
// test's check that every bus opened was closed again.
int open_descriptors_on(const std::string &path);

}  // namespace vcpb::emulator
