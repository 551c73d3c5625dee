// The Windows tray's settings file (tools/tray/policy/settings), read from
// any text: taken whole or refused whole with the reason; what it takes it
// writes back in a form it takes again, the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "policy/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    tray::ParsedSettings parsed = tray::parse_settings(text, "tray.json");
    if (!parsed.settings) {
        if (parsed.error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    std::string once = tray::settings_text(*parsed.settings);
    tray::ParsedSettings again = tray::parse_settings(once, "tray.json");
    if (!again.settings || tray::settings_text(*again.settings) != once) std::abort();
    return 0;
}
