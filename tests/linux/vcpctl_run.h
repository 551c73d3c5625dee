// The built vcpctl run as a child of the test on the emulated machine.
#pragma once

#include <string>
#include <vector>

#include "process.h"

namespace vcpb::emulator {

inline Run vcpctl(std::vector<std::string> args, RunOptions options = {}) {
    args.insert(args.begin(), VCPCTL_BINARY);
    options.unset.push_back("VCPB_PLATFORM");  // this PC's platform: here, the emulated machine
    return run(args, options);
}

// Text split at its newlines, without them.
inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace vcpb::emulator
