/*
 * Fills a constant Platform table with the addresses of the simulated operations, in list order.
 */
#include "platform/backends.h"
#include "platform/simulated/backend.h"

namespace vcpb::platform {

#define VCPB_SIMULATED_ENTRY(op) &simulated::op,
const Platform simulated_platform = {"simulated", VCPB_PLATFORM_OPERATIONS(VCPB_SIMULATED_ENTRY)};
#undef VCPB_SIMULATED_ENTRY

}  // namespace vcpb::platform
