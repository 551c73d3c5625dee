// vcpctl query SUPPORT: one of the maker's support questions asked of the
// selected monitor.
#pragma once

#include "commands/feature_table.h"
#include "commands/report.h"
#include "commands/selection.h"

namespace vcpctl {

Report query_support(const Selection &s, const SupportQuery &q);

}  // namespace vcpctl
