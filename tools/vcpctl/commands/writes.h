// Writing one value to a monitor, for set and vcp set: a number, a step up
// or down from what the monitor reports, a percentage of its range, or a
// name from the MCCS table; refused, unless forced, when write_check.h
// refuses it (above the maximum the monitor reports, or not among the
// values its capabilities string lists); read back on request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/report.h"
#include "commands/selection.h"
#include "vcpbridge.h"

namespace CLI {
class App;
}

namespace vcpctl {

struct ValueArgument {
    // name: a word the MCCS table does not name for the code, told apart
    // once the monitor's own values are known (they name the suggestion).
    enum class Kind { absolute, relative, percent, name };
    Kind kind = Kind::absolute;
    uint32_t value = 0;  // absolute
    int64_t delta = 0;   // relative: "+10" or "-10"; "+10%" with delta_percent
    bool delta_percent = false;
    uint32_t percent = 0;  // percent: "40%", of the maximum the monitor reports
    std::string name;      // name: as given
};

// A VALUE for MCCS code `code`: decimal or 0x hex; "+N" or "-N", "N%" (0%
// to 100% of the range) or "+N%", for a code that is not one of a list; or,
// where the MCCS table names the code's values, one of the names, without
// regard to case and with '-' for a space ("hdmi-1" is "HDMI 1"). A word
// that names none of them is refused by write_value, which knows the
// monitor's values; anything else is a usage error here.
ValueArgument parse_value_argument(std::string_view text, uint8_t code);

struct WriteOptions {
    bool verify = false;  // read the value back and fail when it did not take
    bool force = false;   // write what write_check.h refuses
};

// What a write goes through: the feature's own operations or the generic
// VCP ones.
struct Writable {
    std::string label;  // "brightness", "VCP 0x10 (Brightness)"
    int vcp_code;       // in reports; -1 for the platform's dedicated operation
    uint8_t code;       // the MCCS code: its names, its kind, whether it reads back
    std::function<bool(vcpb_dword *current, vcpb_dword *maximum)> read;
    std::function<bool(vcpb_dword value)> write;
};

struct WriteResult {
    Report report;  // `base`'s data with the value, what it was and the read-back
    int status = 0;  // 1 when --verify found that the value did not take
};

WriteResult write_value(const Selection &s, const Writable &w, const ValueArgument &v, const WriteOptions &o,
                        Report base);

// Why a code's value cannot be read back to check a write, or nothing when
// it can: an input switch and a power change take the monitor away, and a
// write-only code has nothing to read.
std::optional<std::string> unverifiable(uint8_t code);

// "15: DisplayPort 1", or "15" where the MCCS table names no value; and
// the value into a report under key, its name (if any) under name_key.
std::string shown_value(uint8_t code, uint32_t value);
void put_value(Report &r, const char *key, const char *name_key, uint8_t code, uint32_t value);

// --verify and --force, for set and vcp set.
void add_write_options(CLI::App &command, WriteOptions &options);

// Prints a write's report; when --verify found the value did not take, its
// message goes to stderr too. Returns the write's status.
int print_write(const WriteResult &w, bool json);

}  // namespace vcpctl
