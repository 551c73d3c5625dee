/*
 * Builds a fake machine in a umockdev testbed (sysfs entries, device nodes and events) and answers
 * I2C system calls on its nodes from emulated monitors. A client's open, ioctl, read or write
 * comes out of umockdev as a signal on the node's handler, goes to the Bus given as its user data,
 * and from there to that bus's Monitor, whose result completes the call. Plugging and unplugging
 * first change the monitor and sysfs, then send the event, so a listener that wakes finds the new
 * state. The process must already run under the preload before a testbed is made. Removed buses
 * stay in the list until the testbed ends, so lookups by number skip them.
 */
#include "testbed.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vcpb::emulator {

namespace {

UMockdevTestbed *tb(void *p) { return static_cast<UMockdevTestbed *>(p); }

// Takes ownership of a string that umockdev allocated and frees it after copying. Null gives an
// empty string, and g_free accepts null too.
std::string take(gchar *text) {
    std::string s = text ? text : "";
    g_free(text);
    return s;
}

}  // namespace

// Call it first thing in main, with main's own argv: it returns only when both preloads are in
// place, and otherwise starts the program afresh. The second start finds both names in LD_PRELOAD
// and returns, so it does not loop.
void run_under_preload(char **argv) {
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "libumockdev-preload") && std::strstr(preload, VCPB_FORTIFY_PRELOAD)) return;
    // umockdev's first, so that the fortified calls of ours reach its
    // wrappers.
    std::string value = std::string("libumockdev-preload.so.0:") + VCPB_FORTIFY_PRELOAD;
    // What was preloaded before is kept, but last, so it cannot come ahead of umockdev's wrappers.
    if (preload && *preload) value += std::string(":") + preload;
    setenv("LD_PRELOAD", value.c_str(), 1);
    // ASan wants to be the first library loaded; here the preload is.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // Options already set are kept: detect_leaks=0 becomes
    // detect_leaks=0:verify_asan_link_order=0.
    setenv("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":").append("verify_asan_link_order=0").c_str(), 1);
    execv("/proc/self/exe", argv);
    // Reached only when execv failed, as a successful one does not return.
    std::perror("re-executing under umockdev's preload");
    std::exit(127);
}

// Makes a 128-byte EDID base block with no extensions (byte 126 stays 0). pnp is expected to be
// three capital letters; the name is cut to 13 bytes, the room in a text descriptor.
std::vector<uint8_t> make_edid(const std::string &pnp, uint16_t product, uint32_t serial, const std::string &name) {
    std::vector<uint8_t> e(128, 0);
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(e.data(), header, 8);
    unsigned id = 0;
    // Five bits a letter, A being 1. QVB is 17, 22, 2, which packs to 0x46C2 and is stored high
    // byte first as 46 C2, unlike the product and serial below, which go low byte first.
    for (char c : pnp.substr(0, 3)) id = (id << 5) | static_cast<unsigned>(c - '@');
    e[8] = static_cast<uint8_t>(id >> 8);
    e[9] = static_cast<uint8_t>(id);
    e[10] = static_cast<uint8_t>(product);
    e[11] = static_cast<uint8_t>(product >> 8);
    for (int i = 0; i < 4; ++i) e[12 + i] = static_cast<uint8_t>(serial >> (8 * i));
    e[16] = 12;       // week
    e[17] = 2024 - 1990;
    e[18] = 1;
    e[19] = 4;
    e[20] = 0xA5;     // digital, 8 bits per colour, DisplayPort
    e[21] = 60;       // 60 cm x 34 cm
    e[22] = 34;
    e[23] = 120;      // gamma 2.2
    e[24] = 0x06;     // RGB 4:4:4, preferred timing with native format
    const uint8_t timing[18] = {0x02, 0x3a, 0x80, 0x18, 0x71, 0x38, 0x2d, 0x40, 0x58,
                                0x2c, 0x45, 0x00, 0x56, 0x50, 0x21, 0x00, 0x00, 0x1e};
    // The four 18-byte descriptors start at 54, 72, 90 and 108; the timing has to be in the first,
    // and the other three follow below.
    std::memcpy(e.data() + 54, timing, 18);
    auto text = [&](std::size_t at, uint8_t tag, const std::string &s) {
        e[at + 3] = tag;
        std::size_t n = std::min<std::size_t>(s.size(), 13);
        // A text shorter than 13 bytes is ended by a line feed and padded with spaces; one of 13
        // has no terminator. "EMU DP-1" fills 8 bytes, then comes 0x0A, then four spaces.
        for (std::size_t i = 0; i < 13; ++i) e[at + 5 + i] = i < n ? static_cast<uint8_t>(s[i]) : (i == n ? 0x0A : 0x20);
    };
    text(72, 0xFF, std::to_string(serial));
    // Range limits: 50-75 Hz, 30-83 kHz, 170 MHz.
    const uint8_t range[18] = {0, 0, 0, 0xFD, 0, 50, 75, 30, 83, 17, 0, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    std::memcpy(e.data() + 90, range, 18);
    text(108, 0xFC, name);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i) sum += e[i];
    // Makes all 128 bytes add up to 0 modulo 256. A sum ending in 0x30 gives 0xD0; one ending in
    // 0x00 gives 256, which the cast turns into 0. It must come last, after every other byte is
    // set.
    e[127] = static_cast<uint8_t>(256 - (sum & 0xFF)) & 0xFF;
    return e;
}

// One emulated bus: its node's ioctl handler and the monitor behind it.
struct Testbed::Bus {
    unsigned number = 0;
    Monitor monitor;
    // Null when the bus was made without i2c-dev, and then node_device is empty too; the code that
    // detaches or removes tests for both.
    UMockdevIoctlBase *handler = nullptr;
    std::string adapter, node_device;  // sysfs paths of i2c-N and i2c-dev/i2c-N
    // Removed from the machine: its old descriptors get EIO. Its clients
    // are kept (umockdev never says that one vanished) to ask whether
    // they are still connected.
    bool removed = false;
    // Each entry holds a reference, given back in ~Testbed. It keeps the client valid after its
    // close, and keeps its address from being reused by a later client, which the map below would
    // take for the old one.
    std::vector<UMockdevIoctlClient *> seen;
    // Guards the client map, the ids and the seen list. It is let go before the monitor is called,
    // which has a lock of its own.
    std::mutex mutex;
    std::map<UMockdevIoctlClient *, std::pair<int, uint8_t>> clients;  // id, I2C_SLAVE address
    // Ids count up from 0 and are not reused, so none is ever the -1 that means no client to the
    // monitor.
    int next_client = 0;

    // Finds the client's entry or makes one with a fresh id and address 0, so a signal for a
    // client not yet entered works too. It returns a copy, which can be used after the lock is
    // released.
    std::pair<int, uint8_t> client(UMockdevIoctlClient *c) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = clients.find(c);
        if (it == clients.end()) it = clients.emplace(c, std::make_pair(next_client++, uint8_t{0})).first;
        return it->second;
    }
    void set_address(UMockdevIoctlClient *c, uint8_t address) {
        // Makes sure the entry exists. It must be done before locking, as client() takes the same
        // mutex, which is not recursive.
        client(c);
        std::lock_guard<std::mutex> lock(mutex);
        clients[c].second = address;
    }

    // A descriptor of a removed bus: what the kernel answers then.
    bool refused(UMockdevIoctlClient *c) {
        if (!removed) return false;
        // This completes the call, so the caller must return at once and not complete it again.
        umockdev_ioctl_client_complete(c, -1, EIO);
        return true;
    }

    // The handlers return TRUE to tell umockdev that the call was dealt with. Each path through
    // them completes the client exactly once; a path that did not would leave the client's system
    // call waiting.
    static gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer self) {
        if (static_cast<Bus *>(self)->refused(c)) return TRUE;
        return static_cast<Bus *>(self)->ioctl(c);
    }
    static gboolean on_read(UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer self) {
        auto *bus = static_cast<Bus *>(self);
        if (bus->refused(c)) return TRUE;
        // A plain read names no address, so the one this client last set with I2C_SLAVE is used.
        auto [id, address] = bus->client(c);
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(c);
        std::size_t got = 0;
        int error = bus->monitor.on_read(id, address, arg->data, static_cast<std::size_t>(arg->data_len), &got, true);
        // got may be less than was asked for, and the client then sees a short read.
        umockdev_ioctl_client_complete(c, error ? -1 : static_cast<glong>(got), error);
        return TRUE;
    }
    static gboolean on_write(UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer self) {
        auto *bus = static_cast<Bus *>(self);
        if (bus->refused(c)) return TRUE;
        auto [id, address] = bus->client(c);
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(c);
        int error = bus->monitor.on_write(id, address, arg->data, static_cast<std::size_t>(arg->data_len), true);
        // A write is taken whole or fails: on success the full length is returned.
        umockdev_ioctl_client_complete(c, error ? -1 : arg->data_len, error);
        return TRUE;
    }
    // Registers the client on open, so ids follow the order of opens even when a client makes no
    // call afterwards.
    static void on_connected(UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer self) {
        auto *bus = static_cast<Bus *>(self);
        bus->client(c);
        {
            std::lock_guard<std::mutex> lock(bus->mutex);
            bus->seen.push_back(static_cast<UMockdevIoctlClient *>(g_object_ref(c)));
        }
        bus->monitor.count_open();
    }
    static void on_vanished(UMockdevIoctlBase *, UMockdevIoctlClient *c, gpointer self) {
        auto *bus = static_cast<Bus *>(self);
        // The id is fetched before the entry is erased, since the monitor needs it to forget a
        // reply that this client never read.
        int id = bus->client(c).first;
        {
            std::lock_guard<std::mutex> lock(bus->mutex);
            bus->clients.erase(c);
        }
        bus->monitor.count_close(id);
    }

    // A case that breaks out of the switch has met a client pointer that could not be resolved and
    // ends in EFAULT at the bottom; every other outcome completes the call and returns inside its
    // case.
    gboolean ioctl(UMockdevIoctlClient *c) {
        gulong request = umockdev_ioctl_client_get_request(c);
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(c);
        auto [id, address] = client(c);
        GError *error = nullptr;
        switch (request) {
            case I2C_SLAVE:
            case I2C_SLAVE_FORCE: {
                unsigned long value = 0;
                // Here the ioctl's argument is the address itself, not a pointer to it, so nothing
                // is resolved. The copy is limited to the shorter of the two sizes and value
                // starts at zero.
                std::memcpy(&value, arg->data, std::min<std::size_t>(sizeof value, static_cast<std::size_t>(arg->data_len)));
                // I2C addresses have 7 bits: 0x37 and 0x50 pass, 0x80 gets EINVAL and leaves the
                // earlier address in force.
                if (value > 0x7F) {
                    umockdev_ioctl_client_complete(c, -1, EINVAL);
                    return TRUE;
                }
                set_address(c, static_cast<uint8_t>(value));
                umockdev_ioctl_client_complete(c, 0, 0);
                return TRUE;
            }
            case I2C_TIMEOUT:
            case I2C_RETRIES:
                // Accepted without effect: the emulation neither times out nor retries by these
                // settings.
                umockdev_ioctl_client_complete(c, 0, 0);
                return TRUE;
            case I2C_FUNCS: {
                // The argument is a pointer in the client's memory. Resolving it gives a local
                // block to fill, which umockdev carries back to the client.
                UMockdevIoctlData *out = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned long), &error);
                if (!out) break;
                unsigned long funcs = monitor.functionality();
                std::memcpy(out->data, &funcs, sizeof funcs);
                umockdev_ioctl_client_complete(c, 0, 0);
                return TRUE;
            }
            case I2C_RDWR: {
                // Decided before any message is looked at, so a refused call leaves nothing half
                // done on the bus.
                if (monitor.rdwr_refused()) {
                    umockdev_ioctl_client_complete(c, -1, monitor.refuse_errno);
                    return TRUE;
                }
                UMockdevIoctlData *rd = umockdev_ioctl_data_resolve(arg, 0, sizeof(i2c_rdwr_ioctl_data), &error);
                if (!rd) break;
                i2c_rdwr_ioctl_data header{};
                std::memcpy(&header, rd->data, sizeof header);
                // The kernel takes at most 42 messages in one call. Checking first also bounds the
                // size of the array resolved next.
                if (header.nmsgs == 0 || header.nmsgs > 42) {
                    umockdev_ioctl_client_complete(c, -1, EINVAL);
                    return TRUE;
                }
                // The pointers are followed in steps: the argument to the header, the header to
                // the message array and, in the loop, each message to its own buffer.
                UMockdevIoctlData *msgs = umockdev_ioctl_data_resolve(rd, offsetof(i2c_rdwr_ioctl_data, msgs),
                                                                      header.nmsgs * sizeof(i2c_msg), &error);
                if (!msgs) break;
                monitor.count_rdwr();
                int failure = 0;
                // Messages run in order and the first failure stops the rest; those before it have
                // already had their effect on the monitor.
                for (unsigned i = 0; i < header.nmsgs && !failure; ++i) {
                    i2c_msg m{};
                    std::memcpy(&m, msgs->data + i * sizeof(i2c_msg), sizeof m);
                    UMockdevIoctlData *buf =
                        umockdev_ioctl_data_resolve(msgs, i * sizeof(i2c_msg) + offsetof(i2c_msg, buf), m.len, &error);
                    if (!buf) break;
                    // Each message carries its own address, so the one set by I2C_SLAVE plays no
                    // part here.
                    auto who = static_cast<uint8_t>(m.addr);
                    if (m.flags & I2C_M_RD) {
                        std::size_t got = 0;
                        // got is not passed on: this ioctl reports how many messages were done,
                        // not how many bytes were read.
                        failure = monitor.on_read(id, who, buf->data, m.len, &got, false);
                    } else {
                        failure = monitor.on_write(id, who, buf->data, m.len, false);
                    }
                }
                // An unresolved buffer left only the loop; this leaves the switch, so that the
                // call ends in EFAULT.
                if (error) break;
                umockdev_ioctl_client_complete(c, failure ? -1 : static_cast<glong>(header.nmsgs), failure);
                return TRUE;
            }
            default:
                umockdev_ioctl_client_complete(c, -1, ENOTTY);
                return TRUE;
        }
        if (error) g_error_free(error);
        umockdev_ioctl_client_complete(c, -1, EFAULT);
        return TRUE;
    }
};

Testbed::Testbed() {
    // Remembered capabilities are the user's, per machine: each testbed
    // starts with none, and never touches the developer's own. Set before
    // the testbed exists: its thread reads the environment, and setenv
    // beside a getenv of another thread is a race.
    char cache[] = "/tmp/vcpb-cache-XXXXXX";
    // mkdtemp replaces the XXXXXX in the array itself, so cache holds the real name afterwards.
    if (!mkdtemp(cache)) throw std::runtime_error("no folder for remembered capabilities");
    cache_root_ = cache;
    setenv("XDG_CACHE_HOME", cache_root_.c_str(), 1);
    auto *t = umockdev_testbed_new();
    if (!t) throw std::runtime_error("no umockdev testbed");
    testbed_ = t;
    root_ = take(umockdev_testbed_get_root_dir(t));
    fs::create_directories(root_ + "/sys/module/i2c_dev");
    // The preload redirects a /dev path only when the testbed has it: an
    // empty /dev/dri keeps the DRM topology reader off this machine's cards.
    fs::create_directories(root_ + "/dev/dri");
}

// Releases what points into the testbed before the testbed itself. The handlers hold bare pointers
// to the buses, so they are detached here, while the buses still exist; a removed bus was detached
// when it was removed.
Testbed::~Testbed() {
    while (!held_locks_.empty()) release_bus_lock(held_locks_.begin()->first);
    for (auto &bus : buses_) {
        std::string node = "/dev/i2c-" + std::to_string(bus->number);
        if (bus->handler && !bus->removed) umockdev_testbed_detach_ioctl(tb(testbed_), node.c_str(), nullptr);
        if (bus->handler) g_object_unref(bus->handler);
        for (auto *c : bus->seen) g_object_unref(c);
    }
    g_object_unref(tb(testbed_));
    std::error_code ignored;
    fs::remove_all(cache_root_, ignored);
}

// Adds a PCI display device with a DRM card below it and returns the card's index, which the other
// methods take. Card 0 is at 0000:01:00.0, card 1 at 0000:02:00.0.
unsigned Testbed::add_card(const std::string &driver) {
    Card card;
    card.index = static_cast<unsigned>(cards_.size());
    char pci_name[32];
    std::snprintf(pci_name, sizeof pci_name, "0000:%02x:00.0", card.index + 1);
    // The variable arguments are two lists of name and value pairs, sysfs attributes and then
    // uevent properties, each ended by its own null.
    card.pci = take(umockdev_testbed_add_device(tb(testbed_), "pci", pci_name, nullptr, "class", "0x030000", "vendor",
                                                "0x1af4", "device", "0x1050", "subsystem_vendor", "0x1af4",
                                                "subsystem_device", "0x1100", "revision", "0x01", nullptr,
                                                "PCI_CLASS", "30000", "DRIVER", driver.c_str(), nullptr));
    fs::create_directories(root_ + "/sys/bus/pci/drivers/" + driver);
    umockdev_testbed_set_attribute_link(tb(testbed_), card.pci.c_str(), "driver",
                                        ("../../bus/pci/drivers/" + driver).c_str());
    std::string name = "card" + std::to_string(card.index);
    std::string dev = "226:" + std::to_string(card.index);
    card.drm = take(umockdev_testbed_add_device(tb(testbed_), "drm", name.c_str(), card.pci.c_str(), "dev", dev.c_str(),
                                                nullptr, "DEVNAME", ("/dev/dri/" + name).c_str(), "DEVTYPE",
                                                "drm_minor", nullptr));
    umockdev_testbed_set_attribute_link(tb(testbed_), card.drm.c_str(), "device", "..");
    cards_.push_back(card);
    return card.index;
}

// Makes an adapter below parent and, while i2c-dev counts as loaded, its node and responder. An
// empty link_from makes no ddc link; number 0 takes the next free number. Returns the bus number
// and throws when the responder cannot be attached.
unsigned Testbed::make_bus(const std::string &parent, const std::string &name, const std::string &link_from,
                           unsigned number) {
    auto bus = std::make_unique<Bus>();
    // A number given by the caller does not advance next_bus_. It is meant for a bus that comes
    // back under its old number, when the removed one with the same number is still in buses_.
    bus->number = number ? number : next_bus_++;
    std::string n = std::to_string(bus->number);
    std::string adapter = take(umockdev_testbed_add_device(tb(testbed_), "i2c", ("i2c-" + n).c_str(), parent.c_str(),
                                                           "name", name.c_str(), nullptr, nullptr));
    bus->adapter = adapter;
    if (i2c_dev_) {
        // Where the kernel puts a class device: in a folder named after its
        // class, below the adapter.
        bus->node_device = take(umockdev_testbed_add_device(
            tb(testbed_), "i2c-dev", ("i2c-dev/i2c-" + n).c_str(), adapter.c_str(), "dev", ("89:" + n).c_str(), "name",
            name.c_str(), nullptr, "DEVNAME", ("/dev/i2c-" + n).c_str(), nullptr));
        std::string node = root_ + "/dev/i2c-" + n;
        fs::create_directories(root_ + "/dev");
        // The node is an ordinary empty file. It has to exist for the path to be redirected, and
        // being a real file it can be locked with flock.
        int fd = ::open(node.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) ::close(fd);
        bus->handler = umockdev_ioctl_base_new();
        // All signals are connected before the handler is attached, so the first open is not
        // missed. The bare pointer stays good when bus is moved into buses_, because only the
        // unique_ptr moves, not the Bus.
        g_signal_connect(bus->handler, "handle-ioctl", G_CALLBACK(Bus::on_ioctl), bus.get());
        g_signal_connect(bus->handler, "handle-read", G_CALLBACK(Bus::on_read), bus.get());
        g_signal_connect(bus->handler, "handle-write", G_CALLBACK(Bus::on_write), bus.get());
        g_signal_connect(bus->handler, "client-connected", G_CALLBACK(Bus::on_connected), bus.get());
        g_signal_connect(bus->handler, "client-vanished", G_CALLBACK(Bus::on_vanished), bus.get());
        GError *error = nullptr;
        if (!umockdev_testbed_attach_ioctl(tb(testbed_), ("/dev/i2c-" + n).c_str(), bus->handler, &error)) {
            std::string message = error ? error->message : "?";
            if (error) g_error_free(error);
            throw std::runtime_error("attaching the i2c-" + n + " responder: " + message);
        }
    }
    // From PCI/card0/card0-DP-1, going up twice reaches the PCI device, where i2c-N lies. The link
    // therefore fits only a bus whose parent is the card's PCI device.
    if (!link_from.empty()) {
        // From the connector (a child of the card, a child of the adapter)
        // to the adapter's bus.
        umockdev_testbed_set_attribute_link(tb(testbed_), link_from.c_str(), "ddc", ("../../i2c-" + n).c_str());
    }
    // Read before the move, which leaves bus null.
    unsigned made = bus->number;
    buses_.push_back(std::move(bus));
    return made;
}

// Adds a connector, described by sysfs, and with it a bus and monitor unless attach is none.
// Throws out_of_range for an unknown card.
Display Testbed::add_connector(unsigned card_index, const std::string &type, const ConnectorOptions &o) {
    Card &card = cards_.at(card_index);
    std::string name = "card" + std::to_string(card_index) + "-" + type;
    std::string connector = take(umockdev_testbed_add_device(
        tb(testbed_), "drm", name.c_str(), card.drm.c_str(), "status", o.connected ? "connected" : "disconnected",
        "enabled", o.enabled ? "enabled" : "disabled", "dpms", o.enabled ? "On" : "Off", "modes", "1920x1080\n",
        nullptr, "DEVTYPE", "drm_connector", nullptr));
    std::vector<uint8_t> edid =
        o.edid.empty() ? make_edid("QVB", static_cast<uint16_t>(0x1000 + buses_.size()), 1000 + next_bus_, "EMU " + type)
                       : o.edid;
    // A disconnected connector has an edid attribute, but an empty one. The monitor below is given
    // the EDID all the same.
    if (o.connected)
        umockdev_testbed_set_attribute_binary(tb(testbed_), connector.c_str(), "edid", edid.data(),
                                              static_cast<gint>(edid.size()));
    else
        umockdev_testbed_set_attribute_binary(tb(testbed_), connector.c_str(), "edid", nullptr, 0);
    Display d;
    d.connector = name;
    std::string bus_name = o.bus_name.empty() ? "emulated DDC bus of " + name : o.bus_name;
    // Entered with bus 0, as the bus is not made yet; the number is filled in after the switch.
    // With Attach::none it stays 0.
    connectors_[name] = {connector, card_index, o.attach, bus_name, 0, false};
    switch (o.attach) {
        // The three ways differ in what ties bus to connector: a ddc link, the adapter lying below
        // the connector, or nothing but the same EDID on both sides.
        case Attach::ddc_link: d.bus = make_bus(card.pci, bus_name, connector); break;
        case Attach::child: d.bus = make_bus(connector, bus_name, ""); break;
        case Attach::edid_only: d.bus = make_bus(card.pci, bus_name, ""); break;
        case Attach::none: return d;
    }
    connectors_[name].bus = d.bus;
    d.monitor = &monitor(d.bus);
    d.monitor->edid = edid;
    return d;
}

void Testbed::add_backlight(unsigned card_index, const std::string &name, const std::string &type, unsigned max,
                            unsigned now) {
    Card &card = cards_.at(card_index);
    std::string path = take(umockdev_testbed_add_device(
        tb(testbed_), "backlight", name.c_str(), card.pci.c_str(), "type", type.c_str(), "max_brightness",
        std::to_string(max).c_str(), "brightness", std::to_string(now).c_str(), "actual_brightness",
        std::to_string(now).c_str(), "bl_power", "0", nullptr, nullptr));
    backlights_[name] = path;
}

// Changes the level as if something else had. With tell false no event is sent, so only a reader
// that looks again will notice.
void Testbed::set_backlight(const std::string &name, unsigned now, bool tell) {
    const std::string &path = backlights_.at(name);
    umockdev_testbed_set_attribute(tb(testbed_), path.c_str(), "brightness", std::to_string(now).c_str());
    umockdev_testbed_set_attribute(tb(testbed_), path.c_str(), "actual_brightness", std::to_string(now).c_str());
    if (tell) umockdev_testbed_uevent(tb(testbed_), path.c_str(), "change");
}

// An empty EDID means disconnected. It sends no event: callers finish their other changes first
// and then call hotplug_event.
void Testbed::set_connected(const Connector &c, const std::vector<uint8_t> &edid) {
    bool on = !edid.empty();
    umockdev_testbed_set_attribute(tb(testbed_), c.path.c_str(), "status", on ? "connected" : "disconnected");
    umockdev_testbed_set_attribute_binary(tb(testbed_), c.path.c_str(), "edid", on ? const_cast<guint8 *>(edid.data()) : nullptr,
                                          static_cast<gint>(edid.size()));
}

void Testbed::hotplug_event(unsigned card) {
    // The card's uevent file holds HOTPLUG=1 for this one event, as the
    // kernel sends it.
    std::string file = root_ + cards_.at(card).drm + "/uevent";
    std::string before;
    {
        std::ifstream in(file);
        before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The temporary stream closes at the end of the statement, so the line is in the file before
    // the event is sent. The old contents go back afterwards, or later events would carry
    // HOTPLUG=1 as well.
    std::ofstream(file, std::ios::app) << "HOTPLUG=1\n";
    umockdev_testbed_uevent(tb(testbed_), cards_.at(card).drm.c_str(), "change");
    std::ofstream(file, std::ios::trunc) << before;
}

Testbed::Bus &Testbed::bus(unsigned number) {
    for (auto &b : buses_)
        if (b->number == number && !b->removed) return *b;
    throw std::out_of_range("no emulated bus i2c-" + std::to_string(number));
}

// Unplugs the display but keeps its bus, whose addresses stop answering. The monitor falls silent
// before the event, so a client that reacts to it does not still find the display there.
void Testbed::unplug(const Display &d) {
    Connector &c = connectors_.at(d.connector);
    bus(c.bus).monitor.with_lock([](Monitor &m) {
        m.answers_ddc = false;
        m.answers_edid = false;
    });
    set_connected(c, {});
    hotplug_event(c.card);
}

void Testbed::unplug_removing_bus(const Display &d) {
    Connector &c = connectors_.at(d.connector);
    Bus &b = bus(c.bus);
    set_connected(c, {});
    // The remove messages first: the sender reads the device from sysfs.
    if (!b.node_device.empty()) umockdev_testbed_uevent(tb(testbed_), b.node_device.c_str(), "remove");
    umockdev_testbed_uevent(tb(testbed_), b.adapter.c_str(), "remove");
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        // From here on bus() and monitor() no longer find this number. The Bus itself is kept, so
        // a Monitor pointer in an older Display stays valid.
        b.removed = true;
    }
    std::string node = "/dev/i2c-" + std::to_string(b.number);
    // A descriptor opened before the detach still reaches this handler,
    // which refuses it from now on.
    if (b.handler) umockdev_testbed_detach_ioctl(tb(testbed_), node.c_str(), nullptr);
    // The child goes before its parent, the adapter.
    if (!b.node_device.empty()) umockdev_testbed_remove_device(tb(testbed_), b.node_device.c_str());
    umockdev_testbed_remove_device(tb(testbed_), b.adapter.c_str());
    fs::remove(root_ + node);
    if (c.attach == Attach::ddc_link) fs::remove(root_ + c.path + "/ddc");
    c.bus_removed = true;
    hotplug_event(c.card);
}

// Plugs a display back in, on its old bus if that was kept, or on a new one if it was removed. Use
// the Display returned: after a removal its monitor is a new one with default settings, and its
// bus number may differ.
Display Testbed::plug(const Display &d, const PlugOptions &o) {
    Connector &c = connectors_.at(d.connector);
    Display out;
    out.connector = d.connector;
    std::vector<uint8_t> edid;
    if (!c.bus_removed) {
        Monitor &m = bus(c.bus).monitor;
        m.with_lock([&](Monitor &monitor) {
            monitor.answers_ddc = monitor.answers_edid = true;
            // With no EDID given, the display that was there before comes back.
            if (!o.edid.empty()) monitor.edid = o.edid;
            edid = monitor.edid;
        });
        out.bus = c.bus;
        out.monitor = &m;
    } else {
        edid = o.edid;
        // Looks through buses_ directly because monitor() skips removed buses. If several had this
        // number the last one wins, which is the newest.
        if (edid.empty())
            for (auto &b : buses_)
                if (b->number == c.bus) edid = b->monitor.edid;
        std::string parent = c.attach == Attach::child ? c.path : cards_.at(c.card).pci;
        std::string link_from = c.attach == Attach::ddc_link ? c.path : "";
        out.bus = make_bus(parent, c.bus_name, link_from, o.same_bus_number ? c.bus : 0);
        out.monitor = &monitor(out.bus);
        out.monitor->edid = edid;
        c.bus = out.bus;
        c.bus_removed = false;
    }
    // Settings and the dead time are applied before the connector changes and the event goes out,
    // so whoever wakes on the event meets the display as the test wants it.
    if (o.setup) out.monitor->with_lock(o.setup);
    if (o.dead_for.count()) out.monitor->go_dead_for(o.dead_for);
    set_connected(c, edid);
    hotplug_event(c.card);
    return out;
}

// Counts descriptors that clients still hold on buses taken away. A nonzero count means that
// someone did not close after the removal.
int Testbed::open_on_removed_buses() {
    int n = 0;
    for (auto &b : buses_) {
        if (!b->removed) continue;
        std::lock_guard<std::mutex> lock(b->mutex);
        for (auto *client : b->seen) n += umockdev_ioctl_client_get_connected(client) ? 1 : 0;
    }
    return n;
}

// A bus with no display on it: neither address answers, and no connector refers to it.
unsigned Testbed::add_bus(unsigned card, const std::string &name) {
    unsigned n = make_bus(cards_.at(card).pci, name, "");
    monitor(n).answers_ddc = false;
    monitor(n).answers_edid = false;
    return n;
}

// The reference stays valid for the life of the testbed, even if the bus is removed later. Throws
// out_of_range when no present bus has the number.
Monitor &Testbed::monitor(unsigned bus) {
    for (auto &b : buses_)
        if (b->number == bus && !b->removed) return b->monitor;
    throw std::out_of_range("no emulated bus i2c-" + std::to_string(bus));
}

// Affects only buses made afterwards, which get an adapter but no node; call it before adding
// connectors.
void Testbed::unload_i2c_dev() {
    i2c_dev_ = false;
    fs::remove_all(root_ + "/sys/module/i2c_dev");
}

void Testbed::open_to_all() {
    for (auto &entry : fs::recursive_directory_iterator(root_)) {
        // chmod follows links, so a link would change its target's mode instead of its own. Only
        // what exists now is opened; files added later need another call.
        if (entry.is_symlink()) continue;
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0666);
    }
    ::chmod(root_.c_str(), 0755);
}

void Testbed::deny_access(unsigned bus) {
    // Others may read the testbed, but not this node.
    open_to_all();
    // Must follow open_to_all, which would set the node back to 0666.
    std::string node = root_ + "/dev/i2c-" + std::to_string(bus);
    bool staged;
    if (::geteuid() == 0) {
        // The tool runs as nobody: the node must not be nobody's.
        staged = ::chown(node.c_str(), 0, 0) == 0 && ::chmod(node.c_str(), 0600) == 0;
    } else {
        // The owner is refused too when the mode grants nothing.
        staged = ::chmod(node.c_str(), 0) == 0 && ::access(node.c_str(), R_OK | W_OK) != 0;
    }
    // Becomes false for good once one node could not be closed off, so a test can tell that the
    // refusal was not really staged.
    access_denied_ = access_denied_ && staged;
}

void Testbed::hold_bus_lock(unsigned bus) {
    // Through the preload, as the backend opens it: the same node file.
    std::string node = "/dev/i2c-" + std::to_string(bus);
    // This open counts as a client of the bus like any other. The lock belongs to the open, so a
    // second hold on the same bus would wait for the first: release it before holding it again.
    int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) throw std::runtime_error("locking " + node + ": " + std::strerror(errno));
    held_locks_[bus] = fd;
}

void Testbed::release_bus_lock(unsigned bus) {
    auto it = held_locks_.find(bus);
    // Releasing a bus that is not held does nothing. Otherwise closing the descriptor drops the
    // lock, and erasing the entry is what lets the destructor's loop end.
    if (it == held_locks_.end()) return;
    ::close(it->second);
    held_locks_.erase(it);
}

// Gathers from removed buses too, so what happened before an unplug is not lost.
std::vector<std::string> Testbed::violations() {
    std::vector<std::string> out;
    for (auto &b : buses_)
        for (auto &v : b->monitor.snapshot().violations) out.push_back("i2c-" + std::to_string(b->number) + ": " + v.what);
    return out;
}

// Like violations(), this includes removed buses, so the total does not fall when one goes away.
unsigned Testbed::requests() {
    unsigned n = 0;
    for (auto &b : buses_) n += b->monitor.snapshot().requests;
    return n;
}

int open_descriptors_on(const std::string &path) {
    int n = 0;
    for (auto &fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code e;
        // path must be exactly what /proc shows as the link's target. A descriptor whose link
        // cannot be read gives an empty path and an error code instead of an exception.
        if (fs::read_symlink(fd.path(), e) == path) ++n;
    }
    return n;
}

}  // namespace vcpb::emulator
