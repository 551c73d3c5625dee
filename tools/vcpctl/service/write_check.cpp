#include "service/write_check.h"

#include "base/text.h"
#include "readers/mccs_table.h"

namespace vcpctl::service {

namespace {

Outcome refused(Failure failure, std::string message) {
    Outcome o;
    o.failure = failure;
    o.message = std::move(message);
    return o;
}

std::string listed_value_text(uint8_t code, uint32_t value) {
    const char *name = mccs::value_name(code, value);
    return std::to_string(value) + (name ? std::string(" (") + name + ")" : "");
}

}  // namespace

bool listed(const caps::Capabilities *capabilities, uint8_t code) {
    return !capabilities || !capabilities->vcp || capabilities->feature(code);
}

std::optional<Outcome> refuse_write(const caps::Capabilities *capabilities, const std::optional<Known> &known,
                                    uint8_t code, uint32_t value, const std::string &label) {
    if (value > 0xFFFF) return refused(Failure::out_of_range, "VCP values are 16 bits: " + std::to_string(value));
    if (!listed(capabilities, code))
        return refused(Failure::not_listed, label + " does not list " + vcp_label(code) +
                                                " in its capabilities string (the force flag writes it anyway)");
    const mccs::VcpCode *entry = mccs::find(code);
    // Any code but a continuous one: the maker's codes (the display mode)
    // and those MCCS leaves undefined take what their list says too.
    bool non_continuous = !entry || entry->kind != mccs::Kind::continuous;
    if (non_continuous && capabilities) {
        // The same rule as vcpctl's: a list given for the code is the list
        // of what it takes.
        const caps::Feature *feature = capabilities->feature(code);
        if (feature && feature->values && !feature->values->empty()) {
            std::string names;
            for (auto &v : *feature->values) {
                if (v.value == value) return std::nullopt;
                names += (names.empty() ? "" : ", ") + listed_value_text(code, v.value);
            }
            return refused(Failure::not_listed, label + " does not list the value " + listed_value_text(code, value) +
                                                    " for " + vcp_label(code) + "; it lists " + names +
                                                    " (the force flag writes it anyway)");
        }
    }
    if (!non_continuous && known && known->maximum && value > *known->maximum)
        return refused(Failure::out_of_range, std::to_string(value) + " is above the maximum " +
                                                  std::to_string(*known->maximum) + " that " + label +
                                                  " reports for " + vcp_label(code));
    return std::nullopt;
}

}  // namespace vcpctl::service
