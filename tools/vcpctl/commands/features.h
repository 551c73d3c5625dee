// vcpctl features: the named features and support queries, with their
// codes, for get, set and query.
#pragma once

#include "commands/report.h"

namespace vcpctl {

Report list_features();

}  // namespace vcpctl
