/*
 * Turns words from the command line into numbers and comparable names, and lays out text for
 * people. parse_vcp_code builds on parse_u32, and both leave through usage_error, so a caller gets
 * a value in range or an Error. did_you_mean and nearest_names rank candidates by edit_distance,
 * while wrap_lines splits off the head of a long line and hands the rest to wrap_words. No state
 * is kept between calls, and letter case is folded for A to Z only, whatever the locale.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdio>

#include "common/utf.h"
#include "base/failure.h"
#include "readers/capabilities_parser.h"
#include "readers/mccs_table.h"

namespace vcpctl {

WideString to_wide(std::string_view s) { return vcpb::utf::to_utf16<vcpb_wchar_t>(s); }

std::string excerpt(std::string_view text) {
    if (text.size() <= kExcerptBytes) return caps::printable_text(text);
    // Steps back while the first byte left out is a UTF-8 continuation byte. With a two-byte
    // character at bytes 15 and 16, the cut moves from 16 to 15 and the character is dropped
    // whole.
    std::size_t cut = kExcerptBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return caps::printable_text(text.substr(0, cut)) + "...";
}

std::string to_utf8(const WideString &text) { return vcpb::utf::to_utf8(text); }

std::string to_utf8(const vcpb_wchar_t *text) { return vcpb::utf::to_utf8(text); }

uint32_t parse_u32(std::string_view text, std::string_view what) {
    // Never returns, since usage_error throws; the return type only lets callers write it as a
    // return statement.
    auto bad = [&](const char *why) -> uint32_t {
        usage_error("bad number for " + std::string(what) + ": '" + std::string(text) + "' (" + why + ")");
    };
    if (text.empty()) return bad("empty");
    if (text.front() == '-') return bad("must not be negative");
    unsigned base = 10;
    std::string_view digits = text;
    // Needs a digit after the prefix: "0x" alone is read as decimal and refused at the x. A
    // leading zero does not mean octal, so "010" is ten.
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
        else
            return bad("use a decimal number or 0x-prefixed hex");
        value = value * base + d;
        // Checked after each digit, so the value before the next step is at most 32 bits wide and
        // the 64-bit product cannot overflow, however long the input.
        if (value > UINT32_MAX) return bad("largest is 4294967295");
    }
    return static_cast<uint32_t>(value);
}

uint8_t parse_vcp_code(std::string_view text, std::string_view what) {
    // Codes are written in hex so often that bare hex gets a hint.
    bool bare_hex = !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos &&
                    text.find_first_of("abcdefABCDEF") != std::string_view::npos;
    // "E0" is caught here, while "10" has no letter and is read as decimal ten, and "0xE0" holds
    // an x and goes on to parse_u32.
    if (bare_hex)
        usage_error("bad number for " + std::string(what) + ": '" + std::string(text) +
                    "' (write hex with a 0x prefix, e.g. 0x" + std::string(text) + ")");
    uint32_t v = parse_u32(text, what);
    if (v > 0xFF) usage_error("bad VCP code for " + std::string(what) + ": '" + std::string(text) + "' (0x00 to 0xFF)");
    return static_cast<uint8_t>(v);
}

std::string hex_code(unsigned code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", code);
    return buf;
}

std::string vcp_label(uint8_t code) { return "VCP " + hex_code(code) + " (" + mccs::describe(code) + ")"; }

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


std::string did_you_mean(const std::string &wanted, const std::vector<std::string> &names) {
    // The nearest by edits (a short word may be one edit off, a longer one
    // two), else those that hold the word.
    std::vector<std::string> near;
    std::size_t best = std::min<std::size_t>(2, std::max<std::size_t>(1, wanted.size() / 3)) + 1;
    for (auto &n : names) {
        std::size_t d = edit_distance(wanted, n);
        // A nearer name throws out those gathered so far; equally near ones are kept in the order
        // given.
        if (d < best) near.clear(), best = d;
        if (d == best) near.push_back(n);
    }
    // Tried only when no name was near by edits: "port" then finds "displayport-1". Words under
    // three characters are left out, as they would be found in too many names.
    if (near.empty() && wanted.size() >= 3)
        for (auto &n : names)
            if (n.find(wanted) != std::string::npos) near.push_back(n);
    if (near.empty()) return {};
    std::string out = " (did you mean ";
    for (std::size_t i = 0; i < near.size() && i < 4; ++i) out += (i ? ", " : "") + near[i];
    return out + "?)";
}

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

// "\\.\DISPLAY1" and "display1" both give "display1". A name shorter than the prefix is compared
// whole and simply does not match it.
std::string device_key(std::string_view name) {
    constexpr std::string_view prefix = "\\\\.\\";
    if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
    std::string key(name);
    for (auto &c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

std::vector<std::string> wrap_words(std::string_view paragraph, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t line_columns = 0;
    std::size_t at = 0;
    while (at < paragraph.size()) {
        if (paragraph[at] == ' ') {
            ++at;
            continue;
        }
        std::size_t end = paragraph.find(' ', at);
        if (end == std::string_view::npos) end = paragraph.size();
        std::string_view word = paragraph.substr(at, end - at);
        std::size_t columns = 0;
        // Counts each byte that is not a UTF-8 continuation byte, hence one per character.
        for (char c : word) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        // The 1 is the joining space. At width 10, "alpha beta" fills the line exactly and stays;
        // a following "gamma" would make 16 and starts a new line.
        if (!line.empty() && line_columns + 1 + columns > width) {
            lines.push_back(std::move(line));
            line.clear();
            line_columns = 0;
        }
        if (!line.empty()) {
            line += ' ';
            ++line_columns;
        }
        line += word;
        line_columns += columns;
        at = end;
    }
    // An empty paragraph still gives one empty line, so the result always has a front(), which
    // wrap_lines relies on.
    if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string wrap_lines(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t at = 0;
    // Equality lets a text that ends in a newline have its empty last line; the break below ends
    // the loop.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        std::size_t columns = 0;
        for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (columns <= width) {
            out += line;
        } else {
            std::size_t lead = line.find_first_not_of(' ');
            // A row keeps its columns up to the last; the rest goes on under
            // it, or a little in where the terminal is too narrow for that.
            std::size_t start = lead, hang = lead + 2;
            // The last run of two or more spaces marks the last column, unless it is just the
            // indentation.
            std::size_t gap = line.rfind("  ");
            if (gap != std::string_view::npos && gap > lead) {
                start = line.find_first_not_of(' ', gap);
                // For "  name     description" the lead is 2 and the last column starts at 11.
                // From width 31 up the following lines hang at 11, below that at 6.
                hang = start + 20 <= width ? start : lead + 4;
            }
            // Copied as it is, because wrap_words would collapse the spaces that align the
            // columns.
            std::string head(line.substr(0, start));
            std::size_t head_columns = 0;
            for (char c : head) head_columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            // The text gets at least 20 columns, even where that runs past a narrow width.
            auto rest = wrap_words(line.substr(start), width > hang + 20 ? width - hang : 20);
            // The first line may hold less after a head wider than the hang.
            if (head_columns > hang && !rest.empty()) {
                // Joined and wrapped again, because only the first line shares its space with the
                // head. At width 25 with a head of 11 and a hang of 6, the first line gets 14
                // columns and the later ones 20.
                std::string all;
                for (auto &r : rest) all += (all.empty() ? "" : " ") + r;
                auto first = wrap_words(all, width > head_columns + 10 ? width - head_columns : 10);
                std::string tail;
                for (std::size_t i = 1; i < first.size(); ++i) tail += (tail.empty() ? "" : " ") + first[i];
                rest = {first.front()};
                if (!tail.empty())
                    for (auto &r : wrap_words(tail, width > hang + 20 ? width - hang : 20)) rest.push_back(r);
            }
            for (std::size_t i = 0; i < rest.size(); ++i)
                out += (i ? "\n" + std::string(hang, ' ') : head) + rest[i];
        }
        if (end == text.size()) break;
        out += '\n';
        at = end + 1;
    }
    return out;
}

// Keeps a single row of the Levenshtein table: row[j] is the cost of turning the part of a read so
// far into the first j bytes of b. It compares bytes, so a changed non-ASCII character can count
// as several edits.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, since the next column needs it as its diagonal.
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::vector<std::string> nearest_names(std::string_view wanted, const std::vector<std::string> &names) {
    // One above the limit of two edits, so a 3 left after the loop means that no name is near
    // enough.
    std::size_t least = 3;
    for (auto &n : names) least = std::min(least, edit_distance(wanted, n));
    std::vector<std::string> near;
    for (auto &n : names) {
        // Longer names that begin with the word count however many edits away they are: "in" finds
        // "input" at distance 3. One letter is too little for this.
        bool starts = wanted.size() >= 2 && n.size() > wanted.size() && n.compare(0, wanted.size(), wanted) == 0;
        if (((least <= 2 && edit_distance(wanted, n) == least) || starts) && near.size() < 4) near.push_back(n);
    }
    return near;
}

}  // namespace vcpctl
