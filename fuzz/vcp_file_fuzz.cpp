// vcpctl load's reader of ddcutil's .vcp files over any bytes: accepted with
// only picture codes, each once, from lines each ended and within the bound,
// or refused with a usage error that names the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    vcpb::fuzz::check_settings_reader(text, vcpctl::parse_vcp_file);
    try {
        vcpctl::parse_vcp_file(text, "saved");
    } catch (const vcpctl::Error &) {
        return 0;
    }
    vcpb::fuzz::require(text.empty() || text.back() == '\n', "accepted a file whose last line has no end");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        vcpb::fuzz::require(end - start <= vcpctl::kLongestLine, "accepted a line past the bound");
        start = end + 1;
    }
    return 0;
}
