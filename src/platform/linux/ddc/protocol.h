// The DDC/CI wire protocol (VESA DDC/CI 1.1, MCCS 2.2): the bytes of each
// request the host sends to the display at I2C address 0x37, and the checks
// of each reply it reads back. No I/O and no timing here: the transport
// (i2c.h) sends and waits, this unit only frames and judges.
//
// Host to display: 51 80|n <n payload bytes> chk, chk = XOR of 0x6E and
// every byte before it. Display to host: 6E 80|n <payload> chk, chk = XOR
// of 0x50 and every byte before it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vcpb::platform::linux_os::ddc {

constexpr uint8_t kDisplayAddress = 0x37;  // 7-bit I2C address of DDC/CI
constexpr uint8_t kEdidAddress = 0x50;     // 7-bit I2C address of the EDID

// Waits the standard mandates, in milliseconds: request to reading the
// reply, and after a Set VCP Feature before the next command.
constexpr int kGetReplyWaitMs = 40;
constexpr int kCapabilitiesReplyWaitMs = 50;
constexpr int kAfterSetWaitMs = 50;

// Reply sizes as read from the bus: source, length, payload, checksum.
constexpr std::size_t kVcpReplySize = 11;           // payload 02 rc cc tt mh ml sh sl
constexpr std::size_t kCapabilitiesFragmentMax = 32;  // text bytes in one fragment
constexpr std::size_t kCapabilitiesReplyMax = 3 + 3 + kCapabilitiesFragmentMax;

struct Request {
    std::array<uint8_t, 8> bytes{};
    std::size_t size = 0;
};

Request get_vcp_request(uint8_t code);
Request set_vcp_request(uint8_t code, uint16_t value);
Request capabilities_request(uint16_t offset);

// What a reply is, once checked. Anything but ok and unsupported means the
// reply cannot be used; null_message says the display had nothing to say
// yet, the rest that the bytes are damaged or not what was asked.
enum class Verdict {
    ok,
    unsupported,    // a valid Get VCP reply with result code 01
    null_message,   // 6E 80 BE
    short_reply,    // fewer bytes than the reply's length byte calls for
    bad_source,     // first byte not 0x6E (0xFF: nothing drove the bus)
    bad_length,     // length byte without bit 7, or a length this reply cannot have
    bad_checksum,
    bad_opcode,     // not the reply to this request
    bad_code,       // a Get VCP reply for another code
    bad_result,     // a result code other than 00 and 01
    bad_offset,     // a capabilities fragment for another offset
};

const char *verdict_name(Verdict v);

// Worth asking again: the display was not ready or the bytes were damaged.
// An unsupported code is a definite answer and is not retried.
constexpr bool worth_retrying(Verdict v) { return v != Verdict::ok && v != Verdict::unsupported; }

struct VcpReply {
    Verdict verdict = Verdict::bad_length;
    // Set only when verdict is ok.
    bool momentary = false;  // type byte 01; 00 is a set parameter
    uint16_t maximum = 0;
    uint16_t current = 0;
};

// Checks the bytes read for a Get VCP Feature request of code.
VcpReply check_vcp_reply(const uint8_t *bytes, std::size_t size, uint8_t code);

struct CapabilitiesFragment {
    Verdict verdict = Verdict::bad_length;
    // Set only when verdict is ok: the text bytes of this fragment; none
    // marks the end of the string.
    const uint8_t *text = nullptr;
    std::size_t text_size = 0;
};

// Checks the bytes read for a Capabilities Request at offset.
CapabilitiesFragment check_capabilities_reply(const uint8_t *bytes, std::size_t size, uint16_t offset);

}  // namespace vcpb::platform::linux_os::ddc
