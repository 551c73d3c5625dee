// The rule file's rules as rules of the session service (service/rules.h):
// the engine (engine.h) on the service's loop and timers, its writes
// through the service's one write path (RuleHost::submit: coalesced per
// code, read first, checked as vcpctl checks, context "rule:<name>"), told
// by the service of the application in front, wakes, replugs, changes of
// the clock and values people set; the light sensor and the panel on the
// service's loop; the file reloaded when it changes. The serve command adds
// it beside the profile table's rules:
//
//     service.add_rules(rules::make_service_rules(file, &why));
//
// GetRulesStatus files its status under "rule_file".
#pragma once

#include <memory>
#include <string>

#include "service/rules.h"

namespace vcpctl::rules {

// Null, with the file's problems in *why, when the file is refused.
std::unique_ptr<service::Rules> make_service_rules(const std::string &file, std::string *why);

}  // namespace vcpctl::rules
