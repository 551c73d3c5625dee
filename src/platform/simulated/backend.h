// What the simulated backend's section files share: their declarations,
// the active world, and the step by which an injected fault becomes a
// result.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/simulated/world.h"

namespace vcpb::platform::simulated {

VCPB_PLATFORM_OPERATIONS(VCPB_DECLARE_OPERATION)

inline sim::World &w() { return sim::World::active(); }
inline sim::Desktop &desk() { return w().desktop; }

inline std::string num(unsigned long v) { return std::to_string(v); }

using sim::Fault;
using sim::hex;

// An operation's outputs are written unless the fault makes it fail before
// writing.
inline bool writes_outputs(const std::optional<Fault> &fault) { return fault != Fault::fails; }

// The result of an operation that did its work (ok) or could not, as an
// injected fault changes it: both failing faults give zero, and
// returns_other_nonzero gives a nonzero value other than 1.
inline BOOL result(const std::optional<Fault> &fault, bool ok) {
    if (!ok || fault == Fault::fails || fault == Fault::fails_after_writing) return 0;
    return fault == Fault::returns_other_nonzero ? sim::kOtherNonzero : 1;
}

}  // namespace vcpb::platform::simulated
