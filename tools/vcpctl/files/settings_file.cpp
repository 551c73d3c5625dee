/*
 * Turns the text of a saved-settings file into a SettingsFile, taking it as a JSON dump or as
 * ddcutil's lines by its first character that is not blank. Both parsers pass each VCP value
 * through a Values object, so codes, ranges and repeats are held to the same rules in either
 * format. The parts of the identity are optional and stay unset when the file does not give them;
 * in the line format an EDID then fills the gaps. The first problem ends the reading with a usage
 * error naming the file and the place, so a caller never gets half a result.
 */
#include "files/settings_file.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "readers/capabilities_parser.h"
#include "common/edid.h"
#include "base/failure.h"
#include "files/json_reader.h"
#include "readers/monitor_identity.h"
#include "base/text.h"

namespace vcpctl {

namespace {

// The checks both formats share, for one VCP value as read.
class Values {
   public:
    // Keeps a reference to the result, which therefore has to outlive this object; both parsers
    // declare it first.
    Values(SettingsFile &out, std::string file) : out_(out), file_(std::move(file)) {}
    // Appends only after every check has passed, so out_.values keeps the file's order and holds
    // each code once.
    void add(uint8_t code, uint32_t value, const std::string &place) {
        if (!is_picture_code(code))
            fail(place, vcp_label(code) + " is not a colour or picture setting; load writes only those");
        // Checked while the value still has 32 bits: the cast below would turn 65536 into 0.
        if (value > 0xFFFF) fail(place, "the value " + std::to_string(value) + " does not fit in 16 bits");
        // emplace leaves an existing entry alone, so for a repeated code first->second is still
        // the earlier place.
        auto [first, added] = first_place_.emplace(code, place);
        if (!added) fail(place, vcp_label(code) + " is given twice (first at " + first->second + ")");
        out_.values.push_back({code, static_cast<uint16_t>(value), place});
    }
    [[noreturn]] void fail(const std::string &place, const std::string &what) const {
        usage_error(file_ + ": " + place + ": " + what);
    }

   private:
    SettingsFile &out_;
    std::string file_;
    std::map<uint8_t, std::string> first_place_;
};

}  // namespace

SettingsFile parse_dump(const std::string &text, const std::string &file) {
    auto document = JsonNode::parse(text, file);
    JsonNode top(document, file, "");
    // Tested before the keys are, so that some other JSON file is called what it is instead of
    // being faulted for its first unknown key.
    if (!document.is_object() || !document.contains("vcpctl_dump"))
        top.fail("not a vcpctl dump, which is a JSON object with the key vcpctl_dump");
    top.only_keys({"vcpctl_dump", "display", "monitor", "features", "not_read"});
    SettingsFile out;
    out.format = "vcpctl dump";
    if (top["vcpctl_dump"].u32() != 1) top["vcpctl_dump"].fail("this vcpctl reads version 1 only");
    // Read and dropped: the display's name does not go into the result. The same holds for
    // not_read, name and maximum below.
    if (top.has("display")) top["display"].string();
    if (top.has("not_read"))
        for (std::size_t i = 0; i < top["not_read"].size(); ++i) top["not_read"].at(i).string();
    if (top.has("monitor")) {
        auto m = top["monitor"];
        m.only_keys({"maker", "model", "product_code", "serial", "serial_number", "edid_hash"});
        auto &id = out.identity;
        if (m.has("maker")) id.maker = m["maker"].string();
        if (m.has("model")) id.model = m["model"].string();
        if (m.has("product_code")) {
            uint32_t code = m["product_code"].u32();
            // Compared before the cast to 16 bits, which would make 65536 a product code of 0.
            if (code > 0xFFFF) m["product_code"].fail("expected a number from 0 to 65535");
            id.product_code = static_cast<uint16_t>(code);
        }
        if (m.has("serial")) id.serial = m["serial"].string();
        if (m.has("serial_number")) id.serial_number = m["serial_number"].u32();
        if (m.has("edid_hash")) id.edid_hash = m["edid_hash"].string();
    }
    Values values(out, file);
    auto features = top["features"];
    for (std::size_t i = 0; i < features.size(); ++i) {
        auto f = features.at(i);
        f.only_keys({"code", "name", "value", "maximum"});
        auto code_node = f["code"];
        std::string code_text = code_node.string();
        // A long text is refused here with an excerpt only, before parse_vcp_code gets to see it.
        if (code_text.size() > kExcerptBytes) code_node.fail("expected a VCP code from 0x00 to 0xFF, not '" + excerpt(code_text) + "'");
        uint8_t code = 0;
        // parse_vcp_code knows nothing of the file, so its message is raised again through the
        // node, which was made with the file and the path.
        try {
            code = parse_vcp_code(code_text, "code");
        } catch (const Error &e) {
            code_node.fail(e.message());
        }
        if (f.has("name")) f["name"].string();
        if (f.has("maximum")) f["maximum"].u32();
        values.add(code, f["value"].u32(), f.path());
    }
    return out;
}

namespace {

// The empty string is refused explicitly, since std::all_of is true for an empty range. Callers
// rely on it before they index the first character or call std::stoul, which throws when there are
// no digits.
bool all_of_class(const std::string &s, bool (*ok)(char)) { return !s.empty() && std::all_of(s.begin(), s.end(), ok); }
// Plain ASCII comparisons: bytes above 0x7F fail them whatever the locale or the signedness of
// char.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Needs a character that is_hex accepts. Setting bit 0x20 folds capitals: 'B' (0x42) becomes 'b'
// (0x62), and 0x62 - 0x61 + 10 is 11.
unsigned hex_value(char c) {
    return is_digit(c) ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// "KEY   value  " as KEY and "value".
std::pair<std::string, std::string> split_line(const std::string &line) {
    // A line that begins with a blank gets an empty key, as the search stops at position 0.
    std::size_t key_end = line.find_first_of(" \t");
    std::string key = line.substr(0, key_end);
    if (key_end == std::string::npos) return {key, ""};
    std::size_t start = line.find_first_not_of(" \t", key_end);
    // Only the outer blanks go: "MODEL  DELL U2720Q " gives "DELL U2720Q". With nothing but blanks
    // after the key, start is npos and the value is empty.
    std::size_t end = line.find_last_not_of(" \t");
    return {key, start == std::string::npos ? "" : line.substr(start, end - start + 1)};
}

}  // namespace

// Walks the text line by line. Repeated VCP codes are caught by Values, repeated keys of the other
// kind by `seen`; the EDID is only collected here and used after the loop.
SettingsFile parse_vcp_file(const std::string &text, const std::string &file) {
    SettingsFile out;
    out.format = "ddcutil dumpvcp";
    Values values(out, file);
    std::map<std::string, std::string> seen;  // key, the line that gave it
    std::optional<std::vector<uint8_t>> edid;
    std::size_t start = 0, number = 0;
    bool any_line = false;  // of the form: until one is, the file may be of another
    while (start < text.size()) {
        ++number;
        const std::string place = "line " + std::to_string(number);
        std::size_t end = text.find('\n', start);
        std::size_t length = (end == std::string::npos ? text.size() : end) - start;
        // Tested before the missing newline and before the line is copied, so a large text without
        // line breaks is reported as too long.
        if (length > kLongestLine)
            values.fail(place, "longer than " + std::to_string(kLongestLine) + " bytes, which no setting needs");
        // Also protects the step to the next line: npos + 1 wraps to 0 and would start the file
        // over.
        if (end == std::string::npos) values.fail(place, "the file ends in the middle of this line: it is truncated");
        std::string line = text.substr(start, length);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines are skipped after being counted, so the numbers in messages match those of
        // an editor.
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (line.find('\0') != std::string::npos) values.fail(place, "holds a NUL byte");
        auto [key, value] = split_line(line);
        if (key == "VCP") {
            // The value is split once more: "VCP 1A 50" arrives as "1A 50" and gives the code "1A"
            // and the number "50".
            auto [code_text, number_text] = split_line(value);
            // Five digits at most keep std::stoul from overflowing. 99999 still passes here and is
            // refused by values.add as too large for 16 bits.
            if (!all_of_class(code_text, is_hex) || code_text.size() > 2 || !all_of_class(number_text, is_digit) ||
                number_text.size() > 5)
                values.fail(place, "expected 'VCP <hex code> <decimal value>'");
            // "1A" is 1 * 16 + 10 = 26; a single digit stands for itself.
            uint8_t code = static_cast<uint8_t>(code_text.size() == 1 ? hex_value(code_text[0])
                                                                       : hex_value(code_text[0]) * 16 + hex_value(code_text[1]));
            values.add(code, static_cast<uint32_t>(std::stoul(number_text)), place);
            any_line = true;
            continue;
        }
        static const char *const known[] = {"TIMESTAMP_TEXT", "MFG_ID", "MODEL", "PRODUCT_CODE",
                                            "SN", "EDID", "VCP_VERSION"};
        if (std::find(std::begin(known), std::end(known), key) == std::end(known)) {
            // Nothing of the file is quoted beyond a few bytes: it may be
            // anything that was not meant to be read this way.
            if (!any_line)
                values.fail(place, "not a ddcutil dumpvcp file, whose lines are 'KEY value' (TIMESTAMP_TEXT, MFG_ID, "
                                   "MODEL, PRODUCT_CODE, SN, EDID, VCP_VERSION) and 'VCP <hex code> <decimal value>', "
                                   "nor a vcpctl dump (a JSON object): it begins '" + excerpt(line) + "'");
            values.fail(place, "unknown key '" + excerpt(key) + "'");
        }
        any_line = true;
        auto [first, added] = seen.emplace(key, place);
        if (!added) values.fail(place, key + " is given twice (first on " + first->second + ")");
        auto &id = out.identity;
        // TIMESTAMP_TEXT and VCP_VERSION have no branch: they are accepted, at most once each, and
        // their values dropped.
        if (key == "MFG_ID") {
            if (value.size() != 3 || !all_of_class(value, is_letter)) values.fail(place, "expected a three-letter PNP ID");
            id.maker = value;
        } else if (key == "MODEL") {
            id.model = value;
        } else if (key == "SN") {
            id.serial = value;
        } else if (key == "PRODUCT_CODE") {
            // The tests run left to right, so std::stoul sees one to five digits and cannot throw.
            if (!all_of_class(value, is_digit) || value.size() > 5 || std::stoul(value) > 0xFFFF)
                values.fail(place, "expected a number from 0 to 65535");
            id.product_code = static_cast<uint16_t>(std::stoul(value));
        } else if (key == "EDID") {
            // Two hex digits make a byte, so 256 or 512 of them are 128 or 256 bytes. The even
            // length is also what makes value[i + 1] valid in the loop.
            if (!all_of_class(value, is_hex) || (value.size() != 256 && value.size() != 512))
                values.fail(place, "expected an EDID of 128 or 256 bytes in hex");
            edid.emplace();
            for (std::size_t i = 0; i < value.size(); i += 2)
                edid->push_back(static_cast<uint8_t>(hex_value(value[i]) * 16 + hex_value(value[i + 1])));
        }
    }
    if (number == 0) values.fail("line 1", "the file is empty");
    // Done after the loop because the keys may come in any order: an EDID line before MFG_ID must
    // not take precedence over it.
    if (edid) {
        // Set before decoding, so the hash is there even when the EDID cannot be decoded.
        out.identity.edid_hash = edid_hash(*edid);
        // What the lines leave out, the EDID says.
        if (auto decoded = vcpb::edid::decode(edid->data(), edid->size())) {
            auto id = identity_from_edid(*decoded);
            auto &saved = out.identity;
            // What a line gave stands; only unset parts are taken from the EDID.
            if (!saved.maker) saved.maker = id.pnp_id;
            if (!saved.product_code) saved.product_code = id.product_code;
            if (!saved.model && !id.product_name.empty()) saved.model = id.product_name;
            if (!saved.serial && !id.serial.empty()) saved.serial = id.serial;
            // Assigned without a test, as no key of this format gives the serial number.
            saved.serial_number = id.serial_number;
        }
    }
    return out;
}

const std::vector<uint8_t> &picture_codes() {
    // Built on the first call and kept to the program's end, so the returned reference stays
    // valid.
    static const std::vector<uint8_t> codes = {0x10, 0x12, 0x13, 0x14, 0x16, 0x18, 0x1A, 0x6B, 0x6C, 0x6D, 0x6E,
                                               0x6F, 0x70, 0x71, 0x87, 0x8A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0, 0xE0};
    return codes;
}

bool is_picture_code(uint8_t code) {
    auto &codes = picture_codes();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

SettingsFile parse_settings(const std::string &text, const std::string &file) {
    // The blanks are skipped only to choose the format; the parser gets the whole text, so its
    // line numbers start at the file's top. Empty text goes to parse_vcp_file, which refuses it.
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '{') return parse_dump(text, file);
    return parse_vcp_file(text, file);
}

SettingsFile load_settings_file(const std::string &file) {
    return parse_settings(JsonNode::read_file(file), JsonNode::label(file));
}

std::string edid_hash(const std::vector<uint8_t> &edid) { return vcpb::edid::fingerprint(edid.data(), edid.size()); }

}  // namespace vcpctl
