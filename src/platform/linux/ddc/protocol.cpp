/*
 * Builds DDC/CI requests and judges the replies, working only on bytes in memory. The three
 * request functions differ only in the payload they hand to frame(), which adds header and
 * checksum. Both reply checks run check_frame() first and look at the payload only once the
 * envelope has proved sound. The first check that fails decides the verdict, so their order
 * matters.
 */
#include "platform/linux/ddc/protocol.h"

namespace vcpb::platform::linux_os::ddc {

namespace {

constexpr uint8_t kHostSource = 0x51;
constexpr uint8_t kDisplaySource = 0x6E;
constexpr uint8_t kRequestChecksumSeed = 0x6E;  // the display's write address
constexpr uint8_t kReplyChecksumSeed = 0x50;    // the host's virtual address

constexpr uint8_t kGetVcpRequest = 0x01;
constexpr uint8_t kGetVcpReply = 0x02;
constexpr uint8_t kSetVcpRequest = 0x03;
constexpr uint8_t kCapabilitiesRequest = 0xF3;
constexpr uint8_t kCapabilitiesReply = 0xE3;

// The payload can be at most 5 bytes, since two header bytes and the checksum share the 8 of
// Request; the longest here, Set VCP, has 4. Get VCP for code 0x10 becomes 51 82 01 10 AC, where
// AC is 6E ^ 51 ^ 82 ^ 01 ^ 10.
Request frame(std::initializer_list<uint8_t> payload) {
    Request r;
    r.bytes[0] = kHostSource;
    r.bytes[1] = static_cast<uint8_t>(0x80 | payload.size());
    std::size_t n = 2;
    for (uint8_t b : payload) r.bytes[n++] = b;
    uint8_t chk = kRequestChecksumSeed;
    for (std::size_t i = 0; i < n; ++i) chk ^= r.bytes[i];
    r.bytes[n++] = chk;
    r.size = n;
    return r;
}

// The checks every reply shares. On ok, *length is the payload length.
Verdict check_frame(const uint8_t *bytes, std::size_t size, std::size_t *length) {
    if (size < 2) return Verdict::short_reply;
    if (bytes[0] != kDisplaySource) return Verdict::bad_source;
    if (!(bytes[1] & 0x80)) return Verdict::bad_length;
    std::size_t n = bytes[1] & 0x7F;
    // The 3 are source, length and checksum. Bytes beyond them are ignored, so a caller may read
    // more than the reply turns out to hold.
    if (size < n + 3) return Verdict::short_reply;
    uint8_t chk = kReplyChecksumSeed;
    for (std::size_t i = 0; i < n + 2; ++i) chk ^= bytes[i];
    if (chk != bytes[n + 2]) return Verdict::bad_checksum;
    // Judged after the checksum, so a damaged empty frame is bad_checksum and not a null message.
    // It also means that ok implies at least one payload byte, which lets the callers read the
    // opcode before they check the length.
    if (n == 0) return Verdict::null_message;
    *length = n;
    return Verdict::ok;
}

}  // namespace

const char *verdict_name(Verdict v) {
    switch (v) {
        case Verdict::ok: return "ok";
        case Verdict::unsupported: return "unsupported VCP code";
        case Verdict::null_message: return "null message";
        case Verdict::short_reply: return "short reply";
        case Verdict::bad_source: return "wrong source byte";
        case Verdict::bad_length: return "bad length byte";
        case Verdict::bad_checksum: return "bad checksum";
        case Verdict::bad_opcode: return "wrong reply opcode";
        case Verdict::bad_code: return "reply for another VCP code";
        case Verdict::bad_result: return "unknown result code";
        case Verdict::bad_offset: return "fragment for another offset";
    }
    return "?";
}

Request get_vcp_request(uint8_t code) { return frame({kGetVcpRequest, code}); }

Request set_vcp_request(uint8_t code, uint16_t value) {
    return frame({kSetVcpRequest, code, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)});
}

Request capabilities_request(uint16_t offset) {
    return frame({kCapabilitiesRequest, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset & 0xFF)});
}

VcpReply check_vcp_reply(const uint8_t *bytes, std::size_t size, uint8_t code) {
    VcpReply r;
    std::size_t n = 0;
    r.verdict = check_frame(bytes, size, &n);
    if (r.verdict != Verdict::ok) return r;
    const uint8_t *p = bytes + 2;
    if (p[0] != kGetVcpReply) return r.verdict = Verdict::bad_opcode, r;
    if (n != 8) return r.verdict = Verdict::bad_length, r;
    if (p[1] > 0x01) return r.verdict = Verdict::bad_result, r;
    // The code is compared before the unsupported result is accepted: that answer is final and not
    // retried, so a refusal meant for another code must not pass for this one.
    if (p[2] != code) return r.verdict = Verdict::bad_code, r;
    if (p[1] == 0x01) return r.verdict = Verdict::unsupported, r;
    r.momentary = p[3] == 0x01;
    // Both values come high byte first: 00 64 is 100, 01 00 is 256.
    r.maximum = static_cast<uint16_t>((p[4] << 8) | p[5]);
    r.current = static_cast<uint16_t>((p[6] << 8) | p[7]);
    return r;
}

CapabilitiesFragment check_capabilities_reply(const uint8_t *bytes, std::size_t size, uint16_t offset) {
    CapabilitiesFragment f;
    std::size_t n = 0;
    f.verdict = check_frame(bytes, size, &n);
    if (f.verdict != Verdict::ok) return f;
    const uint8_t *p = bytes + 2;
    if (p[0] != kCapabilitiesReply) return f.verdict = Verdict::bad_opcode, f;
    // The opcode and the two offset bytes make 3, so a valid payload has 3 to 35 bytes. The lower
    // bound must hold before p[1] and p[2] are read.
    if (n < 3 || n > 3 + kCapabilitiesFragmentMax) return f.verdict = Verdict::bad_length, f;
    if (((p[1] << 8) | p[2]) != offset) return f.verdict = Verdict::bad_offset, f;
    // Points into the caller's buffer, so the text must be used or copied before that buffer is
    // read into again. A payload of exactly 3 bytes gives a size of 0, the end of the string.
    f.text = p + 3;
    f.text_size = n - 3;
    return f;
}

}  // namespace vcpb::platform::linux_os::ddc
