// Who a monitor is, for people: its maker, product, serial number and year
// of manufacture, as the platform knows them (on the simulated platform from
// an EDID in the world; on Linux from the connector's EDID).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/edid.h"

namespace vcpctl {

struct MonitorIdentity {
    std::string pnp_id;                   // three letters, "DEL"
    uint16_t product_code = 0;            // the maker's number for the model
    std::optional<uint32_t> serial_number;  // the numeric serial; absent when 0
    std::string serial;                   // the serial string of a display descriptor
    std::string product_name;             // the product name of a display descriptor
    std::vector<std::string> texts;       // unspecified text (descriptor 0xFE)
    std::optional<unsigned> week;         // week of manufacture, 1 to 54
    std::optional<unsigned> year;         // of manufacture, or the model year
    bool model_year = false;              // year is the model year, not that of manufacture
};

// What an EDID's identity (read by the project's EDID reader, common/edid.h)
// tells people: texts without their trailing spaces, a serial number or week
// of 0 as none.
MonitorIdentity identity_from_edid(const vcpb::edid::Identity &edid);

// The maker's name for a PNP ID from a pnp.ids file (lines "DEL\tDell
// Inc."), or nothing when the file is missing or does not list the ID. Each
// file is read once per process, when first asked, and kept.
std::optional<std::string> maker_name(std::string_view pnp_id, const std::string &pnp_ids_file);
// Every name of the file, by PNP ID; empty when the file is missing or
// larger than kLargestPnpIds (hwdata's list is about 60 KB).
const std::unordered_map<std::string, std::string> &maker_names(const std::string &pnp_ids_file);
constexpr std::size_t kLargestPnpIds = 1 << 20;

// Where Debian's hwdata package installs the list.
constexpr const char *kPnpIdsFile = "/usr/share/hwdata/pnp.ids";

// "Dell Inc. (DEL)", or "DEL" when the list does not name it.
std::string maker_text(const MonitorIdentity &id, const std::string &pnp_ids_file = kPnpIdsFile);

// One line per known item: "maker: ...", "product: ...", "serial: ...",
// "made: ..." (without the indentation).
std::vector<std::string> identity_lines(const MonitorIdentity &id, const std::string &pnp_ids_file = kPnpIdsFile);

}  // namespace vcpctl
