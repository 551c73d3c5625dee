// vcpctl vcp get CODE and vcp set CODE VALUE: any VCP code of the selected
// monitor, through the library's generic operations.
#pragma once

#include <cstdint>

#include "commands/report.h"
#include "commands/selection.h"
#include "commands/writes.h"

namespace vcpctl {

Report get_vcp(const Selection &s, uint8_t code);
WriteResult set_vcp(const Selection &s, uint8_t code, const ValueArgument &value, const WriteOptions &o);
// The same with a plain value and no checks beyond the command line's.
Report set_vcp(const Selection &s, uint8_t code, uint32_t value);

}  // namespace vcpctl
