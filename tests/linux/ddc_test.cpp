// The DDC/CI wire protocol against a table of exchanges: what the host
// sends, and what each reply it may read back is taken for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/ddc/protocol.h"

namespace ddc = vcpb::platform::linux_os::ddc;
using ddc::Verdict;
using Bytes = std::vector<uint8_t>;

namespace {

// A reply as a display frames it: source 6E, length, payload, checksum
// (XOR of 0x50 and every byte before it).
Bytes reply(const Bytes &payload) {
    // Built in place: GCC 12 at -O3 takes inserting the payload after the two
    // header bytes for an overflow (-Warray-bounds).
    Bytes b(payload.size() + 2);
    b[0] = 0x6E;
    // Bit 7 is set on top of the payload length, so 8 bytes give 0x88 and an empty payload gives
    // 0x80, the null message. The payload must stay under 128 bytes or its length would run into
    // that bit.
    b[1] = static_cast<uint8_t>(0x80 | payload.size());
    std::copy(payload.begin(), payload.end(), b.begin() + 2);
    // The sum has to be finished before it is appended, as the loop covers the whole vector. An
    // empty payload works out as 0x50 ^ 0x6E ^ 0x80 = 0xBE, the last byte of the null message in
    // the tables.
    uint8_t chk = 0x50;
    for (uint8_t x : b) chk ^= x;
    b.push_back(chk);
    return b;
}

// Works on a copy, so the shared kGood stays whole. The checksum is not worked out again: changing
// any byte also makes the checksum wrong, and a case built this way shows which check comes first.
// An index past the end throws.
Bytes with(Bytes b, std::size_t at, uint8_t value) {
    b.at(at) = value;
    return b;
}

// A read that stopped early: the size given must be below the frame's own, since a larger one
// would append zeros.
Bytes cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

// A read longer than the frame. The checksum keeps its place, so the check must find it from the
// length byte and not from the end of the buffer.
Bytes padded(Bytes b, std::size_t size, uint8_t fill = 0xFF) {
    b.resize(size, fill);
    return b;
}

// Only the first r.size bytes belong to the request; anything after them in the array is left out
// of the comparison.
Bytes request_bytes(const ddc::Request &r) { return Bytes(r.bytes.begin(), r.bytes.begin() + r.size); }

}  // namespace

TEST(DdcRequests, AreFramedWithTheHostSourceLengthAndChecksum) {
    // Checksums worked by hand: XOR of 0x6E and every byte before them.
    EXPECT_EQ(request_bytes(ddc::get_vcp_request(0x10)), (Bytes{0x51, 0x82, 0x01, 0x10, 0xAC}));
    EXPECT_EQ(request_bytes(ddc::set_vcp_request(0x10, 0x0032)), (Bytes{0x51, 0x84, 0x03, 0x10, 0x00, 0x32, 0x9A}));
    // Two different non-zero bytes pin the order of the value, high byte first: 0x1234 goes out as
    // 12 34.
    EXPECT_EQ(request_bytes(ddc::set_vcp_request(0xE0, 0x1234)), (Bytes{0x51, 0x84, 0x03, 0xE0, 0x12, 0x34, 0x7E}));
    EXPECT_EQ(request_bytes(ddc::capabilities_request(0)), (Bytes{0x51, 0x83, 0xF3, 0x00, 0x00, 0x4F}));
    EXPECT_EQ(request_bytes(ddc::capabilities_request(0x0120)), (Bytes{0x51, 0x83, 0xF3, 0x01, 0x20, 0x6E}));
}

// The name also becomes the test's name, so it must be unique and hold only letters, digits and
// underscores. The values are compared only when the verdict is ok, so the other cases leave them
// at zero.
struct VcpCase {
    const char *name;
    Bytes bytes;
    Verdict verdict;
    uint16_t current = 0, maximum = 0;
    bool momentary = false;
};

// GoogleTest finds this by argument type and prints the name in place of a dump of the struct.
void PrintTo(const VcpCase &c, std::ostream *os) { *os << c.name; }

class VcpReplies : public testing::TestWithParam<VcpCase> {};

TEST_P(VcpReplies, AreJudged) {
    const auto &c = GetParam();
    // Every case is judged as an answer to a request for code 0x10, which is why replies carrying
    // 0x12 are bad_code.
    auto r = ddc::check_vcp_reply(c.bytes.data(), c.bytes.size(), 0x10);
    // Names are compared so that a failure reads as words; the std::string makes it compare text
    // and not pointers.
    EXPECT_EQ(ddc::verdict_name(r.verdict), std::string(ddc::verdict_name(c.verdict)));
    if (c.verdict == Verdict::ok) {
        EXPECT_EQ(r.current, c.current);
        EXPECT_EQ(r.maximum, c.maximum);
        EXPECT_EQ(r.momentary, c.momentary);
    } else {
        // Nothing of a rejected reply is passed on.
        EXPECT_EQ(r.current, 0);
        EXPECT_EQ(r.maximum, 0);
    }
}

// The frame is 6E 88 02 00 10 00 00 64 00 32 F2, 11 bytes: the current value's low byte is at
// index 9 and the checksum at index 10.
const Bytes kGood = reply({0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32});  // 50 of 100

// Several cases fix the order of the checks. A wrong source or length byte is named as such
// although the checksum no longer fits either. Length 0x8A promises 10 + 3 = 13 bytes where 11
// were read, hence short_reply. The capabilities reply also has 8 payload bytes, so only its
// opcode gives it away, and an "unsupported" for 0x12 must not be taken as the answer for 0x10.
INSTANTIATE_TEST_SUITE_P(
    Table, VcpReplies,
    testing::Values(
        VcpCase{"good", kGood, Verdict::ok, 50, 100},
        VcpCase{"good_16_bit_values", reply({0x02, 0x00, 0x10, 0x00, 0xFF, 0xFF, 0x12, 0x34}), Verdict::ok, 0x1234,
                0xFFFF},
        VcpCase{"momentary", reply({0x02, 0x00, 0x10, 0x01, 0x00, 0x01, 0x00, 0x00}), Verdict::ok, 0, 1, true},
        // Extra bytes read past the reply (the bus gives 0xFF) do not matter.
        VcpCase{"good_then_bus_idle", padded(kGood, 16), Verdict::ok, 50, 100},
        VcpCase{"unsupported", reply({0x02, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}), Verdict::unsupported},
        VcpCase{"null_message", Bytes{0x6E, 0x80, 0xBE}, Verdict::null_message},
        VcpCase{"null_message_then_idle", padded({0x6E, 0x80, 0xBE}, 11), Verdict::null_message},
        VcpCase{"null_with_bad_checksum", Bytes{0x6E, 0x80, 0xBF}, Verdict::bad_checksum},
        VcpCase{"nothing_on_the_bus", Bytes(11, 0xFF), Verdict::bad_source},
        VcpCase{"wrong_source", with(kGood, 0, 0x6F), Verdict::bad_source},
        VcpCase{"checksum_off_by_one_bit", with(kGood, 10, kGood[10] ^ 0x01), Verdict::bad_checksum},
        VcpCase{"value_byte_flipped", with(kGood, 9, 0x33), Verdict::bad_checksum},
        VcpCase{"short_read", cut(kGood, 7), Verdict::short_reply},
        VcpCase{"one_byte", Bytes{0x6E}, Verdict::short_reply},
        VcpCase{"empty", Bytes{}, Verdict::short_reply},
        VcpCase{"length_without_bit_7", with(kGood, 1, 0x08), Verdict::bad_length},
        VcpCase{"length_beyond_the_read", with(kGood, 1, 0x8A), Verdict::short_reply},
        VcpCase{"wrong_payload_length", reply({0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00}), Verdict::bad_length},
        VcpCase{"capabilities_reply_instead", reply({0xE3, 0x00, 0x00, 'v', 'c', 'p', '(', ')'}), Verdict::bad_opcode},
        VcpCase{"another_code", reply({0x02, 0x00, 0x12, 0x00, 0x00, 0x64, 0x00, 0x32}), Verdict::bad_code},
        VcpCase{"unsupported_for_another_code", reply({0x02, 0x01, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00}),
                Verdict::bad_code},
        VcpCase{"unknown_result_code", reply({0x02, 0x02, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32}), Verdict::bad_result}),
    [](const testing::TestParamInfo<VcpCase> &info) { return std::string(info.param.name); });

// Unsupported is the display's valid, final answer, so asking again would gain nothing.
TEST(DdcRetries, AreForFailedChecksAndNullMessagesButNotForUnsupportedCodes) {
    EXPECT_FALSE(ddc::worth_retrying(Verdict::ok));
    EXPECT_FALSE(ddc::worth_retrying(Verdict::unsupported));
    for (Verdict v : {Verdict::null_message, Verdict::short_reply, Verdict::bad_source, Verdict::bad_length,
                      Verdict::bad_checksum, Verdict::bad_opcode, Verdict::bad_code, Verdict::bad_result,
                      Verdict::bad_offset})
        EXPECT_TRUE(ddc::worth_retrying(v)) << ddc::verdict_name(v);
}

// The offset is the one the host asked for, which may differ from the one inside the reply; text
// is compared only when the verdict is ok.
struct FragmentCase {
    const char *name;
    Bytes bytes;
    uint16_t offset;
    Verdict verdict;
    std::string text;
};

void PrintTo(const FragmentCase &c, std::ostream *os) { *os << c.name; }

class CapabilitiesFragments : public testing::TestWithParam<FragmentCase> {};

TEST_P(CapabilitiesFragments, AreJudged) {
    const auto &c = GetParam();
    auto f = ddc::check_capabilities_reply(c.bytes.data(), c.bytes.size(), c.offset);
    EXPECT_EQ(ddc::verdict_name(f.verdict), std::string(ddc::verdict_name(c.verdict)));
    if (c.verdict == Verdict::ok)
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(f.text), f.text_size), c.text);
    else
        EXPECT_EQ(f.text_size, 0u);
}

// The offset goes high byte first, so 0x0120 becomes 01 20 after the opcode. The text then starts
// at index 5 of the frame.
Bytes fragment(uint16_t offset, const std::string &text) {
    Bytes payload{0xE3, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)};
    payload.insert(payload.end(), text.begin(), text.end());
    return reply(payload);
}

// The longest text a fragment may carry: with opcode and offset the payload is 35 bytes, the
// length byte 0xA3 and the frame 38 bytes.
const std::string k32(32, 'x');

// An empty text at the right offset is ok, not an error, as it marks the end of the string. The
// pair 0x0140 and 0x0040 share their low byte, so a check of that byte alone would let the wrong
// fragment in. In "abc" the frame has 9 bytes, which puts the checksum at index 8.
INSTANTIATE_TEST_SUITE_P(
    Table, CapabilitiesFragments,
    testing::Values(FragmentCase{"first", fragment(0, "(prot(monitor)"), 0, Verdict::ok, "(prot(monitor)"},
                    FragmentCase{"full", fragment(0x40, k32), 0x40, Verdict::ok, k32},
                    FragmentCase{"full_then_idle", padded(fragment(0x40, k32), 40), 0x40, Verdict::ok, k32},
                    FragmentCase{"empty_ends_the_string", fragment(0x8C, ""), 0x8C, Verdict::ok, ""},
                    FragmentCase{"high_offset", fragment(0x0120, "vcp("), 0x0120, Verdict::ok, "vcp("},
                    FragmentCase{"wrong_offset", fragment(0x20, "vcp("), 0x40, Verdict::bad_offset, ""},
                    FragmentCase{"offset_high_byte_differs", fragment(0x0140, "vcp("), 0x0040, Verdict::bad_offset,
                                 ""},
                    FragmentCase{"more_than_32_bytes", fragment(0, k32 + "y"), 0, Verdict::bad_length, ""},
                    FragmentCase{"no_offset_bytes", reply({0xE3, 0x00}), 0, Verdict::bad_length, ""},
                    FragmentCase{"vcp_reply_instead", reply({0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32}), 0,
                                 Verdict::bad_opcode, ""},
                    FragmentCase{"null_message", Bytes{0x6E, 0x80, 0xBE}, 0, Verdict::null_message, ""},
                    FragmentCase{"bad_checksum", with(fragment(0, "abc"), 8, static_cast<uint8_t>(fragment(0, "abc")[8] ^ 0xFF)), 0, Verdict::bad_checksum, ""},
                    FragmentCase{"short_read", cut(fragment(0, "(prot(monitor)"), 12), 0, Verdict::short_reply, ""},
                    FragmentCase{"nothing_on_the_bus", Bytes(38, 0xFF), 0, Verdict::bad_source, ""}),
    [](const testing::TestParamInfo<FragmentCase> &info) { return std::string(info.param.name); });
