// The capabilities check over arbitrary replies: any reported length (0, 1,
// shorter or longer than the reply, huge), terminated or not, bytes of every
// value, and faults on each of its platform calls. The result must equal a
// plain reference of the rule over the buffer's contents; ASan catches any
// read past the buffer, which is allocated with exactly the reported length.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "platform/backends.h"
#include "platform/simulated/world.h"
#include "state.h"
#include "vcpbridge.h"

// The reference runs over buffers of up to 16 MiB; coverage of it would
// only slow the search down.
#define VCPB_FUZZ_REFERENCE __attribute__((no_sanitize("coverage")))

namespace vcpb::fuzz {
namespace {

using sim::Fault;
namespace p = platform;

// A 32-bit host's heap refuses blocks this large; the fuzzer's own memory
// limit would stop a real allocation of a huge reported length anyway.
constexpr p::DWORD kHostHeapLimit = 16u << 20;

std::optional<Fault> pick_fault(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return Fault::fails;
        case 1: return Fault::fails_after_writing;
        case 2: return Fault::returns_other_nonzero;
        default: return std::nullopt;  // most calls work
    }
}

// The reported length, from a drawn mode and number and the reply's size.
p::DWORD pick_length(int mode, p::DWORD number, std::size_t reply_size, bool terminated) {
    const auto exact = static_cast<p::DWORD>(reply_size + (terminated ? 1 : 0));
    switch (mode) {
        case 0: return 0;
        case 1: return 1;
        case 2: return number % (exact + 1);          // shorter: the reply is cut
        case 3: return exact + 1 + number % 4096;     // longer: padded
        case 4: {
            const p::DWORD huge[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu, kHostHeapLimit + 1};
            return huge[number % 5];
        }
        case 5: return number;                        // anything at all
        default: return exact;
    }
}

// What the monitor leaves in a buffer of `length` bytes: the reply, cut to
// the buffer, then zeros (terminated) or filler bytes (unterminated).
VCPB_FUZZ_REFERENCE std::vector<char> buffer_contents(const std::string &reply, p::DWORD length, bool terminated) {
    std::vector<char> buffer(length, terminated ? '\0' : 'Z');
    for (std::size_t i = 0; i < reply.size() && i < length; ++i) buffer[i] = reply[i];
    return buffer;
}

VCPB_FUZZ_REFERENCE bool starts_with_at(const std::vector<char> &text, std::size_t end, std::size_t at, const char *key) {
    for (std::size_t k = 0; key[k]; ++k)
        if (at + k >= end || text[at + k] != key[k]) return false;
    return true;
}

// The rule, written out plainly: the text ends at the first null byte or at
// the end of the buffer; no "vcp" -> true; else an "E0(" from that "vcp" on.
VCPB_FUZZ_REFERENCE bool reference_rule(const std::vector<char> &buffer) {
    std::size_t end = 0;
    while (end < buffer.size() && buffer[end] != '\0') ++end;
    std::size_t tag = 0;
    while (tag < end && !starts_with_at(buffer, end, tag, "vcp")) ++tag;
    if (tag == end) return true;
    for (std::size_t at = tag; at < end; ++at)
        if (starts_with_at(buffer, end, at, "E0(")) return true;
    return false;
}

bool fails(const std::optional<Fault> &f) { return f == Fault::fails || f == Fault::fails_after_writing; }

// One input, checked against the reference.
int one_input(FuzzedDataProvider &in) {

    const bool selected = in.ConsumeIntegralInRange<int>(0, 15) != 0;
    const bool terminated = in.ConsumeBool();
    const auto length_fault = pick_fault(in);
    const auto request_fault = pick_fault(in);
    const bool allocation_refused = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    const int length_mode = in.ConsumeIntegralInRange<int>(0, 7);
    const auto length_number = in.ConsumeIntegral<p::DWORD>();
    const std::string reply = in.ConsumeRemainingBytesAsString();
    const p::DWORD length = pick_length(length_mode, length_number, reply.size(), terminated);

    Run run;
    sim::World &world = run.world;
    auto &pm = world.addDisplay(u"\\\\.\\DISPLAY1").monitor(0);
    pm.capabilities = reply;
    pm.capabilities_terminated = terminated;
    pm.reported_capabilities_length = length;
    if (selected) require(init_MCCS(0, u"\\\\.\\DISPLAY1", 0, 0), "selection of the only display");
    const std::size_t blocks_before = world.live_blocks();
    const std::size_t first_call = world.calls().size();

    if (length_fault) world.inject("GetCapabilitiesStringLength", *length_fault, 1);
    if (request_fault) world.inject("CapabilitiesRequestAndCapabilitiesReply", *request_fault, 1);
    const bool too_large = length > kHostHeapLimit;
    if (allocation_refused || too_large) world.inject("AllocateMemory", Fault::fails, 1);

    const bool result = Projector_Get_VCP_Support_List();

    // Expected result and calls.
    bool expected = false;
    std::vector<std::string> calls;
    if (selected) {
        calls.push_back("GetCapabilitiesStringLength");
        if (!fails(length_fault)) {
            calls.push_back("AllocateMemory");
            if (!allocation_refused && !too_large) {
                calls.push_back("CapabilitiesRequestAndCapabilitiesReply");
                calls.push_back("ReleaseMemory");
                if (!fails(request_fault)) expected = reference_rule(buffer_contents(reply, length, terminated));
            }
        }
    }
    const std::string what = "length " + std::to_string(length) + (terminated ? ", terminated" : ", unterminated") +
                             ", reply of " + std::to_string(reply.size()) + " bytes";
    require(result == expected, what + ": result " + std::to_string(result) + ", reference " + std::to_string(expected));
    require(operations_since(world, first_call) == calls,
            what + ": calls " + joined(operations_since(world, first_call)) + ", expected " + joined(calls));
    if (selected && !fails(length_fault)) {
        // The buffer has the reported length (one byte standing in for 0),
        // and the request is told that same length.
        const std::string allocation = world.calls()[first_call + 1].text;
        require(allocation == "AllocateMemory(" + std::to_string(length ? length : 1) + ")", what + ": " + allocation);
    }
    require(world.live_blocks() == blocks_before, what + ": the buffer outlived the call");
    require_no_violation(world, what);

    FreePhysicalMonitor();
    run.finish(what);
    return 0;
}

}  // namespace
}  // namespace vcpb::fuzz

VCPB_FUZZ_TARGET(vcpb::fuzz::one_input)
