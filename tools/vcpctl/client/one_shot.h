// get, set, vcp get, vcp set and caps through the session service, when one
// runs: the same reports as the library's own path prints, made from the
// service's answers, so that a script sees no difference but the speed and
// a key binding's relative set returns as soon as the service has taken it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "client/service.h"
#include "commands/feature_table.h"
#include "commands/selection.h"
#include "commands/writes.h"

namespace vcpctl::client {

// The service for a one-shot command, or nothing to go the library's way:
// on the simulated platform, with --direct, for a physical monitor other
// than the first (a display has one on Linux), when there is no session
// bus or no service on it. A service that owns its name and does not
// answer is a failure (Error), never a silent second path to the monitor.
std::unique_ptr<Service> service_for(const Target &target, bool direct);

// Whether the service can take this value as it stands: a number, or a
// step (of units or of percent of the range). A percent of the range or a
// value's name is worked out against the monitor itself, on the library's
// way.
bool service_takes(const std::optional<ValueArgument> &value);

// Each prints its report(s) as the library's path does and returns the exit
// status; failures are thrown as Error.
int get_feature(Service &service, const Target &target, const Feature &f, bool json);
int get_vcp(Service &service, const Target &target, uint8_t code, bool json);
// A relative value is a step queued with the service (it answers once it
// has taken it; two quick ones add up); an absolute one returns once it has
// landed (or a later one has). With --verify both wait and then read back.
int set_feature(Service &service, const Target &target, const Feature &f, const std::optional<ValueArgument> &value,
                const WriteOptions &o, bool json);
int set_vcp(Service &service, const Target &target, uint8_t code, const ValueArgument &value, const WriteOptions &o,
            bool json);
int capabilities(Service &service, const Target &target, bool raw, bool json);

}  // namespace vcpctl::client
