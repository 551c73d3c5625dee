// What the kernel tells about displays, read from sysfs: the DRM cards,
// their connectors with status and EDID, and the I2C bus that carries each
// connector's DDC channel.
//
// Only calls that an emulated sysfs (umockdev's preload) redirects are used:
// open/read, opendir/readdir, readlink, realpath. No scandir, glob or nftw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vcpb::platform::linux_os::sysfs {

// The sysfs and device roots; fixed, but named once.
constexpr const char *kDrmClass = "/sys/class/drm";
constexpr const char *kI2cDevices = "/sys/bus/i2c/devices";

struct Connector {
    std::string name;  // the sysfs name, e.g. card0-DP-1: the display's device name
    std::string path;  // /sys/class/drm/card0-DP-1
    unsigned card = 0;
    bool connected = false;
    bool enabled = true;    // driven by the card (the `enabled` file; on when absent)
    std::vector<uint8_t> edid;  // as the kernel read it; empty when none
    unsigned width = 0, height = 0;  // the first listed mode, when there is one
};

struct Card {
    std::string name;  // card0
    std::string path;  // /sys/class/drm/card0
    unsigned index = 0;
    std::string driver;  // the kernel driver's name, e.g. amdgpu; empty when unknown
    std::string pci_id;  // PCI\VEN_1002&DEV_73BF&SUBSYS_... when the card is a PCI device
    std::vector<Connector> connectors;  // every connector, in connector order
};

// The DRM cards with their connectors, in card then connector order. Empty
// when there is no DRM device (or no sysfs).
std::vector<Card> cards();

// Whether sysfs lists any DRM card at all.
bool has_drm();

// How a connector's DDC bus was found.
enum class BusSource { ddc_link, child_adapter, edid_match, none };

struct DdcBus {
    std::optional<unsigned> number;  // N of /dev/i2c-N
    BusSource source = BusSource::none;
};

// The connector's DDC bus from sysfs alone: its `ddc` link, else an i2c-N
// adapter below it. Nothing when neither is there.
DdcBus linked_bus(const Connector &connector);

// The I2C adapters that belong to the card's own device (its PCI function),
// by bus number: where a connector's bus is looked for by EDID.
std::vector<unsigned> card_buses(const Card &card);

// The name an I2C adapter gives itself ("AMDGPU DM i2c hw bus 1"); empty
// when unknown.
std::string adapter_name(unsigned bus);

// /dev/i2c-N.
std::string device_path(unsigned bus);

// "prefix" followed by at most six decimal digits and nothing else, such as
// "i2c-7" for "i2c-": the number.
std::optional<unsigned> numbered(const std::string &name, const char *prefix);

// Reads a whole small file (a sysfs attribute); nothing when it cannot be
// opened.
std::optional<std::string> read_file(const std::string &path, std::size_t limit = 65536);

}  // namespace vcpb::platform::linux_os::sysfs
