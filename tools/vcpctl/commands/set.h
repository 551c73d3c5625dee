// vcpctl set FEATURE [VALUE]: a named feature of the selected monitor
// written, through the feature's own operation (writes.h).
#pragma once

#include <optional>
#include <string>

#include "commands/feature_table.h"
#include "commands/report.h"
#include "commands/selection.h"
#include "commands/writes.h"

namespace vcpctl {

// What set FEATURE [VALUE] writes: the value for a feature that takes one;
// nothing for one that takes none (it always writes 1). Throws a usage
// error for a missing, unwanted or bad VALUE.
std::optional<ValueArgument> parse_set_value(const Feature &f, const std::optional<std::string> &value);
WriteResult set_feature(const Selection &s, const Feature &f, const std::optional<ValueArgument> &value,
                        const WriteOptions &o);
// The same with a plain value and no checks beyond the command line's.
Report set_feature(const Selection &s, const Feature &f, const std::optional<std::string> &value);

}  // namespace vcpctl
