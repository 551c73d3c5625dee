// UTF-8 <-> UTF-16, header-only, for every part of the project that turns
// text between people's files and command lines (UTF-8) and the library's
// interface (UTF-16): the simulated platform and vcpctl.
//
// One policy for malformed input: it is never passed through and never
// dropped. Each maximal ill-formed subsequence of UTF-8 (an overlong form, a
// surrogate, a code point above U+10FFFF, a sequence cut short, a stray
// continuation byte) becomes one U+FFFD, as the Unicode standard recommends,
// and decoding resumes at the first byte that could not belong to it. A
// lone surrogate in UTF-16 becomes U+FFFD.
//
// The 16-bit unit type is a parameter, so that char16_t (the library's
// units off Windows) and wchar_t (on Windows) share the one implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vcpb::utf {

constexpr char32_t kReplacement = 0xFFFD;

namespace detail {

// The range the second byte of a sequence must lie in, given its lead byte;
// later bytes are always 0x80 to 0xBF. Narrow second ranges are what exclude
// overlong forms, surrogates and code points above U+10FFFF.
struct Lead {
    int length;  // 0: the byte cannot start a sequence
    unsigned char low, high;
};

constexpr Lead lead_of(unsigned char b) {
    if (b < 0x80) return {1, 0, 0};
    if (b < 0xC2) return {0, 0, 0};
    if (b < 0xE0) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b < 0xF0) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b < 0xF4) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

template <typename Unit>
void append_utf16(std::basic_string<Unit> &out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<Unit>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<Unit>(0xD800 + (c >> 10)));
        out.push_back(static_cast<Unit>(0xDC00 + (c & 0x3FF)));
    }
}

inline void append_utf8(std::string &out, char32_t c) {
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

}  // namespace detail

// UTF-8 to UTF-16 in units of the given type (char16_t, or wchar_t where it
// is 16 bits wide).
template <typename Unit = char16_t>
std::basic_string<Unit> to_utf16(std::string_view text) {
    static_assert(sizeof(Unit) == 2, "UTF-16 needs a 16-bit unit");
    std::basic_string<Unit> out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(text[i]);
        const detail::Lead lead = detail::lead_of(b);
        if (lead.length == 1) {
            out.push_back(static_cast<Unit>(b));
            ++i;
            continue;
        }
        if (lead.length == 0) {
            detail::append_utf16(out, kReplacement);
            ++i;
            continue;
        }
        char32_t c = b & (0xFF >> (lead.length + 1));
        std::size_t k = 1;
        for (; k < static_cast<std::size_t>(lead.length) && i + k < n; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            const unsigned char low = k == 1 ? lead.low : 0x80;
            const unsigned char high = k == 1 ? lead.high : 0xBF;
            if (next < low || next > high) break;
            c = (c << 6) | (next & 0x3F);
        }
        if (k == static_cast<std::size_t>(lead.length)) {
            detail::append_utf16(out, c);
        } else {
            // Cut short or broken: the valid prefix is one ill-formed
            // subsequence, and the byte that broke it starts afresh.
            detail::append_utf16(out, kReplacement);
        }
        i += k;
    }
    return out;
}

// UTF-16 to UTF-8.
template <typename Unit>
std::string to_utf8(std::basic_string_view<Unit> text) {
    static_assert(sizeof(Unit) == 2, "UTF-16 needs a 16-bit unit");
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<uint16_t>(text[i]);
        if (c >= 0xD800 && c < 0xE000) {
            const char32_t next = i + 1 < text.size() ? static_cast<uint16_t>(text[i + 1]) : 0;
            if (c < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        }
        detail::append_utf8(out, c);
    }
    return out;
}

template <typename Unit>
std::string to_utf8(const std::basic_string<Unit> &text) {
    return to_utf8(std::basic_string_view<Unit>(text));
}

// A null-terminated UTF-16 string, read no further than max_units units
// (for fixed-size fields that may lack a terminator). Null gives "".
template <typename Unit>
std::string to_utf8(const Unit *text, std::size_t max_units = SIZE_MAX) {
    if (!text) return {};
    std::size_t n = 0;
    while (n < max_units && text[n] != 0) ++n;
    return to_utf8(std::basic_string_view<Unit>(text, n));
}

}  // namespace vcpb::utf
