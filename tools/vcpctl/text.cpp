/*
 * Converts strings between the UTF-8 used inside the tool and the 16-bit units that the library
 * and the simulated world take, and reads the numbers, codes and names a user types. Malformed
 * text does not stop a conversion: the bad part becomes U+FFFD and the rest is kept. A malformed
 * number does stop the command, through usage_error, with the reason in the message. No function
 * keeps state between calls.
 */
#include "text.h"

#include <cstdio>

#include "failure.h"

namespace vcpctl {

// Decodes one sequence per pass. A lead byte without its continuation bytes is replaced alone and
// decoding resumes at the next byte, so a cut-off E2 82 gives two U+FFFD.
WideString to_wide(std::string_view s) {
    WideString out;
    std::size_t i = 0;
    auto continuation = [&](std::size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && continuation(i + 1)) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3F);
            len = 2;
            // Refuses an overlong form: C0 80 would otherwise decode to 0. Both bytes are
            // consumed, giving one U+FFFD.
            if (cp < 0x80) cp = 0xFFFD;
        } else if ((c & 0xF0) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
            len = 3;
            // ED A0 80 decodes to 0xD800, half of a surrogate pair and not a character, so it is
            // replaced too.
            if (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
        } else if ((c & 0xF8) == 0xF0 && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)) {
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3F);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<vcpb_wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<vcpb_wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<vcpb_wchar_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string to_utf8(const WideString &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint16_t>(text[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && static_cast<uint16_t>(text[i + 1]) >= 0xDC00 &&
            static_cast<uint16_t>(text[i + 1]) < 0xE000) {
            // The inverse of to_wide: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i skips the low half, which would otherwise come out as a lone
            // surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Null gives an empty string. Otherwise the text must end in a zero unit, which is what stops the
// copy.
std::string to_utf8(const vcpb_wchar_t *text) {
    if (!text) return {};
    WideString s;
    for (; *text; ++text) s.push_back(*text);
    return to_utf8(s);
}

// Takes the whole string or nothing: a sign, a space or a trailing letter is refused. A leading
// zero does not mean octal, so 010 is 10.
uint32_t parse_u32(std::string_view text, std::string_view what) {
    auto bad = [&](const char *why) -> uint32_t {
        usage_error("bad number for " + std::string(what) + ": '" + std::string(text) + "' (" + why + ")");
    };
    if (text.empty()) return bad("empty");
    if (text.front() == '-') return bad("must not be negative");
    unsigned base = 10;
    std::string_view digits = text;
    // A bare 0x is too short for this branch; it is read as decimal and refused at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text.substr(2);
    }
    uint64_t value = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else if (base == 10 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return bad("write hex with a 0x prefix, e.g. 0xE0");
        else
            return bad("use a decimal number or 0x-prefixed hex");
        value = value * base + d;
        // Tested after each digit, so value is at most UINT32_MAX before the next one and the
        // 64-bit product cannot wrap.
        if (value > UINT32_MAX) return bad("largest is 4294967295");
    }
    return static_cast<uint32_t>(value);
}

uint8_t parse_vcp_code(std::string_view text, std::string_view what) {
    uint32_t v = parse_u32(text, what);
    // Relies on usage_error not returning: the cast below would turn 256 into 0.
    if (v > 0xFF) usage_error("bad VCP code for " + std::string(what) + ": '" + std::string(text) + "' (0x00 to 0xFF)");
    return static_cast<uint8_t>(v);
}

std::string hex_code(unsigned code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", code);
    return buf;
}

// Works character by character without merging, so Red_Gain becomes red-gain but two spaces become
// two hyphens.
std::string normalise_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '_' || c == ' ')
            out.push_back('-');
        else if (c >= 'A' && c <= 'Z')
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        else
            out.push_back(c);
    }
    return out;
}

// Only A to Z are folded, whatever the locale; accented letters must match byte for byte.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace vcpctl
