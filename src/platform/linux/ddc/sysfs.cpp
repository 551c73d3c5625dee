/*
 * Turns the kernel's DRM and I2C folders in sysfs into cards, their connectors and the numbers of
 * their I2C buses. cards() comes first: linked_bus() and card_buses() start from the paths it
 * stores in each Connector and Card. Nothing is cached, so each call sees the folders as they are
 * at that moment. What cannot be read is not reported as an error but shows up as an empty string,
 * an empty list or a missing value.
 */
#include "platform/linux/ddc/sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vcpb::platform::linux_os::sysfs {

namespace {

// The names in a folder, without "." and "..".
std::vector<std::string> entries(const std::string &path) {
    std::vector<std::string> names;
    DIR *dir = ::opendir(path.c_str());
    // A folder that is missing or cannot be opened looks the same as an empty one.
    if (!dir) return names;
    while (dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return names;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// A missing attribute and an empty one both give "", so callers cannot tell them apart.
std::string attribute(const std::string &path) { return trimmed(read_file(path, 4096).value_or("")); }

std::optional<std::string> real_path(const std::string &path) {
    // With a null buffer realpath() allocates the result itself, hence free() as the deleter.
    std::unique_ptr<char, decltype(&::free)> p(::realpath(path.c_str(), nullptr), &::free);
    if (!p) return std::nullopt;
    return std::string(p.get());
}

std::string base_name(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The last name of a link's target (a driver, an adapter): one readlink
// where realpath would read every link on the way.
std::optional<std::string> link_name(const std::string &path) {
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    // readlink() cuts a long target silently and adds no terminator. A completely filled buffer
    // may therefore be a cut name and is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
    std::string name = base_name(std::string(target, static_cast<std::size_t>(n)));
    if (name.empty()) return std::nullopt;
    return name;
}

// Names compared with runs of digits as numbers: DP-2 before DP-10.
bool natural_less(const std::string &a, const std::string &b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
            while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // Without leading zeros, the longer run is the larger number, and runs of equal length
            // compare as text, so no run is too long to compare. "2" against "10" is decided by 1
            // digit against 2. A run of zeros only becomes empty: find_first_not_of() gives npos,
            // which min() brings down to the size.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name has run out here, and the one with less left goes first: DP-1 before DP-1-2. Names
    // equal to the end give false, as std::sort requires of its comparison.
    return a.size() - i < b.size() - j;
}

// The folder of the card's own device: its `device` link, else (as in an
// emulated sysfs) the folder above the card.
std::optional<std::string> card_device(const Card &card) {
    if (auto p = real_path(card.path + "/device")) return p;
    auto p = real_path(card.path);
    if (!p) return std::nullopt;
    auto slash = p->rfind('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    return p->substr(0, slash);
}

// Builds an identifier in the Windows style: vendor 0x1234 and device 0x5678 give
// PCI\VEN_1234&DEV_5678. Without both of these the result is empty, while the subsystem and
// revision parts are simply left out when absent. With every part present the text is 44
// characters, well within the buffer.
std::string pci_id(const std::string &device) {
    auto hex = [&](const char *name) -> std::optional<unsigned long> {
        std::string v = attribute(device + "/" + name);
        if (v.empty()) return std::nullopt;
        char *end = nullptr;
        // Base 16 accepts the value with or without a leading 0x.
        unsigned long n = std::strtoul(v.c_str(), &end, 16);
        if (end == v.c_str()) return std::nullopt;
        return n;
    };
    auto vendor = hex("vendor"), product = hex("device");
    if (!vendor || !product) return {};
    char text[96];
    int n = std::snprintf(text, sizeof text, "PCI\\VEN_%04lX&DEV_%04lX", *vendor & 0xFFFF, *product & 0xFFFF);
    // Both are needed for the SUBSYS part, which puts the device before the vendor, the reverse of
    // the order above.
    auto sub_vendor = hex("subsystem_vendor"), sub_device = hex("subsystem_device");
    if (sub_vendor && sub_device && n > 0)
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "&SUBSYS_%04lX%04lX",
                           *sub_device & 0xFFFF, *sub_vendor & 0xFFFF);
    if (auto rev = hex("revision"); rev && n > 0)
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "&REV_%02lX", *rev & 0xFF);
    return text;
}

Connector read_connector(const std::string &name, unsigned card) {
    Connector c;
    c.name = name;
    c.path = std::string(kDrmClass) + "/" + name;
    c.card = card;
    c.connected = attribute(c.path + "/status") == "connected";
    std::string enabled = attribute(c.path + "/enabled");
    // A connector without a readable enabled attribute counts as enabled; only another value, such
    // as "disabled", clears it.
    c.enabled = enabled.empty() || enabled == "enabled";
    if (auto edid = read_file(c.path + "/edid", 32768)) c.edid.assign(edid->begin(), edid->end());
    std::string modes = read_file(c.path + "/modes", 4096).value_or("");
    unsigned w = 0, h = 0;
    // Only the first mode listed is taken: "1920x1080" followed by more lines gives 1920 and 1080.
    // With no modes the size keeps its defaults.
    if (std::sscanf(modes.c_str(), "%ux%u", &w, &h) == 2) {
        c.width = w;
        c.height = h;
    }
    return c;
}

}  // namespace

// "prefix" followed by a decimal number and nothing else: the number.
std::optional<unsigned> numbered(const std::string &name, const char *prefix) {
    std::size_t n = std::strlen(prefix);
    // At most 6 digits are accepted, so the value stays within 999999 and cannot overflow. "card0"
    // gives 0, while "card0-DP-1" fails at its dash, which is how cards() tells a card from its
    // connectors.
    if (name.compare(0, n, prefix) != 0 || name.size() == n || name.size() > n + 6) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = n; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return v;
}

std::optional<std::string> read_file(const std::string &path, std::size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (out.size() < limit) {
        std::size_t want = std::min(sizeof buffer, limit - out.size());
        ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        // An error in the middle of reading ends the loop like the end of the file, and what was
        // read so far is returned. Only a failed open gives nullopt.
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        // A sysfs attribute comes whole, a page at a time: a short read is
        // its end, and asking again would only be told so.
        if (static_cast<std::size_t>(n) < want) break;
    }
    ::close(fd);
    return out;
}

std::vector<Card> cards() {
    std::vector<Card> out;
    // Listed once and used for both passes: first to find the cards, then to find the connectors
    // of each.
    auto names = entries(kDrmClass);
    for (auto &name : names) {
        auto index = numbered(name, "card");
        if (!index) continue;
        Card card;
        card.name = name;
        card.path = std::string(kDrmClass) + "/" + name;
        card.index = *index;
        if (auto driver = link_name(card.path + "/device/driver")) card.driver = *driver;
        if (auto device = card_device(card)) card.pci_id = pci_id(*device);
        out.push_back(std::move(card));
    }
    std::sort(out.begin(), out.end(), [](const Card &a, const Card &b) { return a.index < b.index; });

    for (auto &card : out) {
        // The dash keeps card1 from claiming the connectors of card10.
        std::string prefix = card.name + "-";
        std::vector<std::pair<long, Connector>> found;
        bool all_have_ids = true;
        for (auto &name : names) {
            if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) continue;
            Connector c = read_connector(name, card.index);
            std::string id = attribute(c.path + "/connector_id");
            char *end = nullptr;
            long n = id.empty() ? -1 : std::strtol(id.c_str(), &end, 10);
            // The empty test must come first, since end is still null when strtol() was not
            // called. One missing or malformed id sends the whole card to name order; mixing the
            // two orders within one sort could contradict itself.
            if (id.empty() || *end != '\0') all_have_ids = false;
            found.emplace_back(n, std::move(c));
        }
        // The kernel's connector ids give its own order; without them, the
        // names in natural order.
        std::sort(found.begin(), found.end(), [&](const auto &a, const auto &b) {
            if (all_have_ids && a.first != b.first) return a.first < b.first;
            return natural_less(a.second.name, b.second.name);
        });
        for (auto &f : found) card.connectors.push_back(std::move(f.second));
    }
    return out;
}

bool has_drm() {
    for (auto &name : entries(kDrmClass))
        if (numbered(name, "card")) return true;
    return false;
}

DdcBus linked_bus(const Connector &connector) {
    DdcBus bus;
    // The ddc link is preferred. If it is missing, or its target is not named i2c-N, the adapters
    // found in the connector's own folder are tried, and of several the lowest number wins. With
    // neither, the bus comes back without a number.
    if (auto target = link_name(connector.path + "/ddc")) {
        if (auto n = numbered(*target, "i2c-")) {
            bus.number = n;
            bus.source = BusSource::ddc_link;
            return bus;
        }
    }
    std::optional<unsigned> lowest;
    for (auto &name : entries(connector.path))
        if (auto n = numbered(name, "i2c-"); n && (!lowest || *n < *lowest)) lowest = n;
    if (lowest) {
        bus.number = lowest;
        bus.source = BusSource::child_adapter;
    }
    return bus;
}

std::vector<unsigned> card_buses(const Card &card) {
    std::vector<unsigned> out;
    auto device = card_device(card);
    if (!device) return out;
    // The closing slash limits matches to what lies inside the device's folder, so a neighbour
    // whose name merely starts the same is not taken.
    std::string prefix = *device + "/";
    for (auto &name : entries(kI2cDevices)) {
        auto n = numbered(name, "i2c-");
        if (!n) continue;
        // The entries are compared by their resolved paths, because it is the real location that
        // shows which device an adapter belongs to. One that cannot be resolved is left out.
        auto where = real_path(std::string(kI2cDevices) + "/" + name);
        if (where && where->compare(0, prefix.size(), prefix) == 0) out.push_back(*n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string adapter_name(unsigned bus) {
    return attribute(std::string(kI2cDevices) + "/i2c-" + std::to_string(bus) + "/name");
}

std::string device_path(unsigned bus) { return "/dev/i2c-" + std::to_string(bus); }

}  // namespace vcpb::platform::linux_os::sysfs
