// vcpctl load's reader of dumps over any text: accepted with only picture
// codes, each once, or refused with a usage error that names the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vcpb::fuzz::check_settings_reader(std::string(reinterpret_cast<const char *>(data), size), vcpctl::parse_dump);
    return 0;
}
