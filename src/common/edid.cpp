/*
 * Turns the raw bytes of a display's EDID into an Identity and builds the names derived from it.
 * Callers run decode first and hand its result to description or hardware_id; default_hardware_id
 * needs no Identity, and fingerprint hashes the bytes without decoding them. Nothing is kept
 * between calls.
 */
#include "common/edid.h"

#include <cstdio>

namespace vcpb::edid {

namespace {

constexpr uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Offsets of the 18-byte descriptors; the last ends at byte 125, inside the block whose size
// decode has checked.
constexpr std::size_t kDescriptors[4] = {54, 72, 90, 108};
constexpr const char *kMonitorClass = "{4d36e96e-e325-11ce-bfc1-08002be10318}";

// A display descriptor's 13 text bytes, as far as they are text.
std::string descriptor_text(const uint8_t *d) {
    std::string s;
    for (std::size_t i = 5; i < 18; ++i) {
        uint8_t c = d[i];
        if (c == 0x0A || c < 0x20 || c > 0x7E) break;
        s.push_back(static_cast<char>(c));
    }
    return s;
}

}  // namespace

std::optional<Identity> decode(const uint8_t *data, std::size_t size) {
    if (!data || size < kBlockSize) return std::nullopt;
    for (std::size_t i = 0; i < sizeof kHeader; ++i)
        if (data[i] != kHeader[i]) return std::nullopt;
    Identity id;
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBlockSize; ++i) sum += data[i];
    // The block's last byte is chosen so that all 128 add up to a multiple of 256.
    id.checksum_ok = (sum & 0xFF) == 0;

    // Three letters of five bits, big-endian; 1 is 'A'.
    unsigned pnp = (unsigned{data[8]} << 8) | data[9];
    // Bytes 10 AC give 0x10AC, which splits into 4, 5, 12: "DEL". Values outside 1 to 26 are not
    // rejected; 0 becomes '@'.
    for (int shift : {10, 5, 0}) id.manufacturer.push_back(static_cast<char>('@' + ((pnp >> shift) & 0x1F)));
    id.product_code = static_cast<uint16_t>(data[10] | (data[11] << 8));
    id.serial_number = uint32_t{data[12]} | (uint32_t{data[13]} << 8) | (uint32_t{data[14]} << 16) |
                       (uint32_t{data[15]} << 24);
    id.model_year = data[16] == 0xFF;
    id.week = id.model_year ? 0 : data[16];
    id.year = 1990 + data[17];
    id.version = data[18];
    id.revision = data[19];

    for (std::size_t at : kDescriptors) {
        const uint8_t *d = data + at;
        // A timing starts with its nonzero pixel clock, so two zero bytes mark a display
        // descriptor.
        if (d[0] != 0 || d[1] != 0) continue;  // a detailed timing
        switch (d[3]) {
            case 0xFC:
                // The first descriptor of a tag wins, even if its text is empty.
                if (!id.product_name) id.product_name = descriptor_text(d);
                break;
            case 0xFF:
                if (!id.serial_text) id.serial_text = descriptor_text(d);
                break;
            case 0xFE:
                if (!id.unspecified_text) id.unspecified_text = descriptor_text(d);
                break;
            default:
                break;
        }
    }
    return id;
}

std::string description(const Identity &identity) {
    std::string name = identity.product_name.value_or("");
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name.empty() ? "Generic PnP Monitor" : name;
}

std::string hardware_id(const Identity &identity, unsigned index) {
    char text[96];
    // The modulo keeps the index at four digits, so 10001 gives 0001, the same as index 1.
    std::snprintf(text, sizeof text, "MONITOR\\%s%04X\\%s\\%04u", identity.manufacturer.c_str(),
                  unsigned{identity.product_code}, kMonitorClass, index % 10000);
    return text;
}

std::string default_hardware_id(unsigned index) {
    char text[96];
    std::snprintf(text, sizeof text, "MONITOR\\Default_Monitor\\%s\\%04u", kMonitorClass, index % 10000);
    return text;
}

uint64_t fnv1a(const uint8_t *data, std::size_t size, uint64_t hash) {
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        // The product wraps modulo 2^64, as FNV-1a requires. With size 0 the hash comes back
        // unchanged.
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string fingerprint(const uint8_t *data, std::size_t size) {
    // Sixteen zero-padded digits and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fnv1a(data, size)));
    return text;
}

}  // namespace vcpb::edid
