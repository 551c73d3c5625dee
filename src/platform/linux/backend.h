// The operations of the Linux backend, one per field of the seam, with the
// seam's own signatures, and the one helper its seam files share. What
// else the monitor operations offer is in monitors.h; what hosts may reach
// is in door.h.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/platform.h"

namespace vcpb::platform::linux_os {

VCPB_PLATFORM_OPERATIONS(VCPB_DECLARE_OPERATION)

// Text into a fixed WCHAR field of a record, as UTF-16, cut to fit and
// ended with a null.
template <std::size_t N>
void put(WCHAR (&field)[N], const std::string &text) {
    auto wide = utf::to_utf16<WCHAR>(text);
    std::size_t n = std::min(wide.size(), N - 1);
    std::copy_n(wide.begin(), n, field);
    field[n] = 0;
}

}  // namespace vcpb::platform::linux_os
