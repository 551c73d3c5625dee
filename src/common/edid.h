// EDID identity: who made a display and what it is, from the 128-byte base
// block of its EDID (VESA E-EDID 1.3/1.4). Standalone, with no dependency on
// the platform seam, so that hosts (vcpctl) can use it as well as the Linux
// backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vcpb::edid {

constexpr std::size_t kBlockSize = 128;

struct Identity {
    std::string manufacturer;  // the three-letter PNP ID, e.g. "DEL"
    uint16_t product_code = 0;
    uint32_t serial_number = 0;
    // Week 1 to 54 of manufacture; 0 when unspecified. When model_year is
    // set the year is the model year and there is no week.
    uint8_t week = 0;
    bool model_year = false;
    int year = 0;
    uint8_t version = 0, revision = 0;
    bool checksum_ok = false;
    // Display descriptor texts as the EDID holds them: up to the newline
    // that ends them or the first unprintable byte, trailing spaces kept.
    // Absent when there is no such descriptor.
    std::optional<std::string> product_name;    // tag 0xFC
    std::optional<std::string> serial_text;     // tag 0xFF
    std::optional<std::string> unspecified_text;  // tag 0xFE, the first one
};

// Decodes the base block; nothing when fewer than 128 bytes are given or the
// header is not 00 FF FF FF FF FF FF 00. A wrong checksum does not stop the
// decoding (real displays ship them); it shows in checksum_ok.
std::optional<Identity> decode(const uint8_t *data, std::size_t size);

// The product name with trailing blanks removed, else "Generic PnP Monitor":
// what a physical monitor's description says.
std::string description(const Identity &identity);

// The display's hardware ID as Windows forms it: MONITOR\ + PNP ID + the
// product code as four upper-case hex digits + the monitor class GUID + the
// instance index as four decimal digits, e.g.
// MONITOR\DEL4109\{4d36e96e-e325-11ce-bfc1-08002be10318}\0001.
std::string hardware_id(const Identity &identity, unsigned index);
// The same for a display without a usable EDID.
std::string default_hardware_id(unsigned index);

// 64-bit FNV-1a of the bytes, continuing from hash: quick, and the same on
// every machine, for names and checks of files, not for secrets.
uint64_t fnv1a(const uint8_t *data, std::size_t size, uint64_t hash = 0xcbf29ce484222325ull);
// A short fingerprint of a whole EDID, the same for the same bytes: the 16
// hex digits of its FNV-1a hash. Two units of one model differ in it.
std::string fingerprint(const uint8_t *data, std::size_t size);

}  // namespace vcpb::edid
