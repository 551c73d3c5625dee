/*
 * Turns a proposed write into nothing, meaning let it through, or a failed Outcome for the caller:
 * the 16-bit range is tested first, then the code against the capabilities, then the value by the
 * shared check.
 */
#include "service/write_check.h"

#include "base/text.h"
#include "commands/write_check.h"

namespace vcpctl::service {

namespace {

Outcome refused(Failure failure, std::string message) {
    Outcome o;
    o.failure = failure;
    o.message = std::move(message);
    return o;
}

}  // namespace

// Unknown capabilities, or ones without a vcp field, count as listing every code, so only a list
// that was read can refuse one.
bool listed(const caps::Capabilities *capabilities, uint8_t code) {
    return !capabilities || !capabilities->vcp || capabilities->feature(code);
}

std::optional<Outcome> refuse_write(const caps::Capabilities *capabilities, const std::optional<Known> &known,
                                    uint8_t code, uint32_t value, const std::string &label) {
    // 65535 goes on to the next checks, 65536 stops here; this message offers no force flag.
    if (value > 0xFFFF) return refused(Failure::out_of_range, "VCP values are 16 bits: " + std::to_string(value));
    // A code the monitor does not list at all: written only when forced.
    if (!listed(capabilities, code))
        return refused(Failure::not_listed, label + " does not list " + vcp_label(code) +
                                                " in its capabilities string (the force flag writes it anyway)");
    // The values, as vcpctl's own writes check them.
    std::optional<uint32_t> maximum;
    // With no maximum known, the check gets an empty one.
    if (known && known->maximum) maximum = *known->maximum;
    auto refusal = write_check::check(code, value, capabilities, maximum);
    if (!refusal) return std::nullopt;
    // Any reason but out_of_range becomes not_listed.
    return refused(refusal->why == write_check::Refusal::Why::out_of_range ? Failure::out_of_range : Failure::not_listed,
                   label + " " + refusal->text + " (" + vcp_label(code) + "; the force flag writes it anyway)");
}

}  // namespace vcpctl::service
