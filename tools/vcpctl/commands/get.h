// vcpctl get FEATURE: a named feature of the selected monitor.
#pragma once

#include "commands/feature_table.h"
#include "commands/report.h"
#include "commands/selection.h"

namespace vcpctl {

Report get_feature(const Selection &s, const Feature &f);

}  // namespace vcpctl
