/*
 * Decodes two string values of a world description, an EDID written in hex and a capabilities
 * string, into raw bytes. Each reads its text from a JsonNode and reports bad input through that
 * node's fail, and the code after such a call relies on fail not returning. The EDID bytes go on
 * through the library's decoder to become an identity, while capabilities bytes are returned as
 * they are.
 */
#include "files/world_monitors.h"

#include "common/edid.h"

namespace vcpctl {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string edid_bytes(const JsonNode &n) {
    std::string text = n.string(), bytes;
    // The first digit of a byte waits here until its second arrives; -1 means none is waiting.
    // "4C" gives 4 * 16 + 12 = 76.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        int d = hex_digit(c);
        if (d < 0) n.fail("expected the EDID in hex, two digits to a byte");
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0) n.fail("expected the EDID in hex, two digits to a byte (an odd number of digits)");
    return bytes;
}

}  // namespace

MonitorIdentity edid_identity(const JsonNode &n) {
    std::string bytes = edid_bytes(n);
    auto edid = vcpb::edid::decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    if (!edid)
        n.fail(bytes.size() < vcpb::edid::kBlockSize ? "not an EDID: an EDID has at least 128 bytes"
                                                     : "not an EDID: the EDID header (00 FF FF FF FF FF FF 00) is missing");
    return identity_from_edid(*edid);
}

std::string capabilities_bytes(const JsonNode &n) {
    std::string utf8 = n.string(), bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            // The JSON text is UTF-8, so U+0080 to U+00FF arrive as two bytes led by C2 or C3.
            // U+00FF is C3 BF: (3 << 6) | 0x3F = 255.
            bytes.push_back(static_cast<char>(b));
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            bytes.push_back(static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
            ++i;
        } else {
            n.fail("a capabilities string is bytes: write each as a character from U+0000 to U+00FF, such as \\u00ff");
        }
    }
    // Measured after decoding, since the UTF-8 text can be up to twice as long as the bytes it
    // stands for.
    if (bytes.size() > kLongestCapabilities)
        n.fail("a capabilities string of " + std::to_string(bytes.size()) + " bytes; a monitor sends at most " +
               std::to_string(kLongestCapabilities));
    return bytes;
}

}  // namespace vcpctl
