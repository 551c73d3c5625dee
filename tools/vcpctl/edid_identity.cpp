/*
 * Reads a monitor's identity out of the first 128 bytes of its EDID. The size and header are
 * checked first, and the fixed offsets used afterwards rely on that size check; then come the
 * vendor and product fields, and last the four descriptors that may hold text.
 */
#include "edid_identity.h"

namespace vcpctl {

namespace {

constexpr std::size_t kBlock = 128;
constexpr unsigned char kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Goes through unsigned char because a plain char may be signed, and 0xFF would then widen to a
// huge number.
unsigned byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// A descriptor's 13 bytes of text end at a line feed and are padded with
// spaces; some displays end them with a NUL instead, or fill them with NULs.
std::string descriptor_text(std::string_view d) {
    std::string_view text = d.substr(5, 13);
    // The length 2 is given because the literal holds a NUL, at which a plain conversion would
    // stop.
    auto end = text.find_first_of(std::string_view("\n\0", 2));
    if (end != std::string_view::npos) text = text.substr(0, end);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::optional<MonitorIdentity> identity_from_edid(std::string_view edid, std::string *why) {
    auto refuse = [&](const char *reason) -> std::optional<MonitorIdentity> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (edid.size() < kBlock) return refuse("an EDID has at least 128 bytes");
    for (std::size_t i = 0; i < sizeof kHeader; ++i)
        if (byte(edid, i) != kHeader[i]) return refuse("the EDID header (00 FF FF FF FF FF FF 00) is missing");

    MonitorIdentity id;
    // Three letters of five bits each, 'A' = 1, big-endian.
    unsigned vendor = byte(edid, 8) << 8 | byte(edid, 9);
    // For example 0x0443 splits into 1, 2 and 3, which gives "ABC". Values 0 and 27 to 31 are no
    // letter and become '?'.
    for (int shift : {10, 5, 0}) {
        unsigned letter = (vendor >> shift) & 0x1F;
        id.pnp_id.push_back(letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1) : '?');
    }
    id.product_code = static_cast<uint16_t>(byte(edid, 10) | byte(edid, 11) << 8);
    uint32_t serial = static_cast<uint32_t>(byte(edid, 12) | byte(edid, 13) << 8 | byte(edid, 14) << 16) |
                      static_cast<uint32_t>(byte(edid, 15)) << 24;
    // Zero stands for no serial number, so the field stays unset.
    if (serial) id.serial_number = serial;
    unsigned week = byte(edid, 16);
    id.year = 1990 + byte(edid, 17);
    // Week 0xFF marks the year as a model year. Other values outside 1 to 54, such as 0, leave the
    // week unset.
    if (week == 0xFF)
        id.model_year = true;
    else if (week >= 1 && week <= 54)
        id.week = week;

    // Each descriptor has 18 bytes and the last ends at 126, inside the checked block.
    for (std::size_t at : {54, 72, 90, 108}) {
        std::string_view d = edid.substr(at, 18);
        if (byte(d, 0) || byte(d, 1) || byte(d, 2)) continue;  // a detailed timing
        switch (byte(d, 3)) {
            // Names and serials spread over several descriptors are joined, while the free texts
            // below stay separate entries.
            case 0xFC: id.product_name += descriptor_text(d); break;
            case 0xFF: id.serial += descriptor_text(d); break;
            case 0xFE:
                if (auto text = descriptor_text(d); !text.empty()) id.texts.push_back(text);
                break;
            default: break;
        }
    }
    return id;
}

}  // namespace vcpctl
