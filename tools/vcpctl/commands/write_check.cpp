/*
 * One helper, listed(), settles which rule applies: when it returns a list, check() tests only
 * that; when it returns null, the maximum may decide. needs_maximum() goes through the same
 * helper, so what a caller is told to read agrees with what check() uses. A code the MCCS table
 * lacks counts as neither continuous nor the maker's, so only a list can limit it.
 */
#include "commands/write_check.h"

#include "readers/mccs_table.h"

namespace vcpctl::write_check {

namespace {

bool continuous(uint8_t code) {
    auto *entry = mccs::find(code);
    return entry && entry->kind == mccs::Kind::continuous;
}

bool makers(uint8_t code) {
    auto *entry = mccs::find(code);
    return entry && entry->maker;
}

// The values the string lists for the code; null when it lists none.
const std::vector<caps::Value> *listed(uint8_t code, const caps::Capabilities *capabilities) {
    // Continuous codes stop here, so a list given for one never restricts it. An empty list counts
    // as none.
    if (!capabilities || continuous(code)) return nullptr;
    auto *feature = capabilities->feature(code);
    if (!feature || !feature->values || feature->values->empty()) return nullptr;
    return &*feature->values;
}

// "15 (DisplayPort 1)", or "15" where the MCCS table names no value.
std::string shown(uint8_t code, uint32_t value) {
    const char *name = mccs::value_name(code, value);
    return std::to_string(value) + (name ? std::string(" (") + name + ")" : "");
}

}  // namespace

bool needs_capabilities(uint8_t code) { return !continuous(code); }

bool needs_maximum(uint8_t code, const caps::Capabilities *capabilities) {
    return continuous(code) || (makers(code) && !listed(code, capabilities));
}

std::optional<Refusal> check(uint8_t code, uint32_t value, const caps::Capabilities *capabilities,
                             std::optional<uint32_t> maximum) {
    if (auto *values = listed(code, capabilities)) {
        std::string list;
        for (auto &v : *values) {
            if (v.value == value) return std::nullopt;
            list += (list.empty() ? "" : ", ") + shown(code, v.value);
        }
        return Refusal{Refusal::Why::not_listed,
                       "lists " + list + " for it in its capabilities string, not " + shown(code, value)};
    }
    // The maximum itself passes: with a maximum of 100, 100 is accepted and 101 refused.
    if (needs_maximum(code, capabilities) && maximum && *maximum > 0 && value > *maximum)
        return Refusal{Refusal::Why::out_of_range, "reports a maximum of " + std::to_string(*maximum) + "; " +
                                                       std::to_string(value) + " is above it"};
    return std::nullopt;
}

}  // namespace vcpctl::write_check
