// Saved colour and picture settings of one monitor, as load reads them: the
// JSON that vcpctl dump writes, or the text file of ddcutil's dumpvcp.
//
// A dump:
//   {"vcpctl_dump": 1,
//    "display": "card0-DP-1",
//    "monitor": {"maker": "DEL", "model": "U2720Q", "product_code": 16816,
//                "serial": "ABC123", "serial_number": 1003, "edid_hash": "..."},
//    "features": [{"code": "0x10", "name": "Luminance", "value": 40, "maximum": 100}, ...],
//    "not_read": ["0x87"]}
// Every key of "monitor" may be left out; "display", "name", "maximum" and
// "not_read" (listed codes the monitor did not answer) are for people and
// not checked against the monitor.
//
// A .vcp file: lines "KEY value" (TIMESTAMP_TEXT, MFG_ID, MODEL,
// PRODUCT_CODE, SN, EDID, VCP_VERSION, each at most once) and "VCP <hex
// code> <decimal value>" lines.
//
// Reading checks everything that needs no monitor: the file limits of the
// other files (json_reader.h), every line at most kLongestLine bytes and
// ended by a newline (a missing one is a truncated file), each code in the
// colour and picture group and given once, each value within 16 bits. The
// rest (the monitor's codes, values and maxima) load checks before its
// first write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vcpctl {

// The codes dump saves and load writes: colour and picture settings. Not
// input, power, factory resets or anything else that changes more than the
// picture. 0x13 (backlight) is among them because ddcutil saves it.
const std::vector<uint8_t> &picture_codes();
bool is_picture_code(uint8_t code);

// Who a file says its monitor is; each part absent when it does not say.
struct SavedIdentity {
    std::optional<std::string> maker;  // PNP ID
    std::optional<std::string> model;  // the EDID's product name
    std::optional<uint16_t> product_code;
    std::optional<std::string> serial;  // the EDID's serial text
    std::optional<uint32_t> serial_number;
    std::optional<std::string> edid_hash;  // edid_hash() of the whole EDID
};

struct SavedValue {
    uint8_t code = 0;
    uint16_t value = 0;
    std::string place;  // where the file gives it, for messages: "line 9", "features[2]"
};

struct SettingsFile {
    const char *format = "";  // "vcpctl dump" or "ddcutil dumpvcp"
    SavedIdentity identity;
    std::vector<SavedValue> values;  // in the file's order, each code once
};

constexpr std::size_t kLongestLine = 4096;

// Reads a file's text, a dump when it begins with '{', else a .vcp file; a
// usage error naming `file` and the line or JSON path otherwise.
SettingsFile parse_settings(const std::string &text, const std::string &file);
SettingsFile parse_dump(const std::string &text, const std::string &file);
SettingsFile parse_vcp_file(const std::string &text, const std::string &file);
// The same for a file on disk, or standard input for "-".
SettingsFile load_settings_file(const std::string &file);

// A short fingerprint of a whole EDID, the same for the same bytes (the one
// that also names its remembered capabilities).
std::string edid_hash(const std::vector<uint8_t> &edid);

}  // namespace vcpctl
