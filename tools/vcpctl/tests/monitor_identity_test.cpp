// Who a monitor is: the EDID identity decoder against edid-decode's reading
// of 80 real EDIDs, its edge cases, the PNP ID list and the lines printed.
//
// data/edid/identities.txt comes from the linuxhw/EDID collection (CC BY
// 4.0, collected by Linux users at linux-hardware.org; see
// data/edid/README.md).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "edid_identity.h"
#include "monitor_identity.h"

namespace vcpctl {
namespace {

std::string from_hex(const std::string &hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// edid-decode ends a string at its first byte that is not printable; the
// decoder keeps such bytes (vcpctl prints them as \xNN).
std::string as_edid_decode_shows(const std::string &s) {
    std::size_t end = 0;
    while (end < s.size() && s[end] >= 0x20 && s[end] < 0x7F) ++end;
    return s.substr(0, end);
}

std::string quoted_text(const std::string &line) {
    auto a = line.find('\''), b = line.rfind('\'');
    std::string text = line.substr(a + 1, b - a - 1);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

struct Record {
    std::string name, edid;
    std::vector<std::pair<std::string, std::string>> lines;  // label, value
};

std::vector<Record> read_records() {
    std::ifstream in(std::string(VCPCTL_TEST_DATA) + "/edid/identities.txt");
    EXPECT_TRUE(in);
    std::vector<Record> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("# ", 0) == 0 && line.find(' ', 2) == std::string::npos) {
            out.push_back({line.substr(2), {}, {}});
        } else if (line.rfind("edid ", 0) == 0) {
            out.back().edid = from_hex(line.substr(5));
        } else if (auto colon = line.find(": "); colon != std::string::npos && !out.empty()) {
            out.back().lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
    }
    return out;
}

TEST(EdidIdentity, AgreesWithEdidDecodeOnEightyDisplays) {
    auto records = read_records();
    ASSERT_EQ(records.size(), 80u);
    for (auto &r : records) {
        SCOPED_TRACE(r.name);
        auto id = identity_from_edid(r.edid);
        ASSERT_TRUE(id);
        std::string product_name, serial;
        std::vector<std::string> texts;
        bool serial_number_line = false, masked_serial = false, product_serial_line = false, spwg = false;
        for (auto &[label, value] : r.lines) {
            if (label == "Manufacturer") {
                EXPECT_EQ(id->pnp_id, value);
            } else if (label == "Model") {
                EXPECT_EQ(id->product_code, std::stoul(value));
            } else if (label == "Serial Number") {
                serial_number_line = true;
                ASSERT_TRUE(id->serial_number);
                if (value != "...") {
                    EXPECT_EQ(*id->serial_number, std::stoul(value));
                }
            } else if (label == "Made in") {
                EXPECT_FALSE(id->model_year);
                auto of = value.find(" of ");
                if (of == std::string::npos) {
                    EXPECT_FALSE(id->week);
                    EXPECT_EQ(id->year, std::stoul(value));
                } else {
                    EXPECT_EQ(id->week, std::stoul(value.substr(5, of - 5)));
                    EXPECT_EQ(id->year, std::stoul(value.substr(of + 4)));
                }
            } else if (label == "Model year") {
                EXPECT_TRUE(id->model_year);
                EXPECT_FALSE(id->week);
                EXPECT_EQ(id->year, std::stoul(value));
            } else if (label == "Display Product Name") {
                product_name += quoted_text(value);
            } else if (label == "Display Product Serial Number") {
                product_serial_line = true;
                if (value == "...")
                    masked_serial = true;
                else
                    serial += quoted_text(value);
            } else if (label == "Alphanumeric Data String") {
                if (!quoted_text(value).empty()) texts.push_back(quoted_text(value));
            } else if (label == "SPWG descriptor") {
                spwg = true;  // text descriptors that edid-decode reads as a laptop panel's fields
            }
        }
        EXPECT_EQ(id->serial_number.has_value(), serial_number_line);
        EXPECT_EQ(id->product_name, product_name);
        if (masked_serial)
            EXPECT_NE(id->serial, "");
        else if (product_serial_line)
            EXPECT_EQ(id->serial, serial);
        else
            EXPECT_EQ(id->serial, "");
        std::vector<std::string> shown;
        for (auto &t : id->texts) shown.push_back(as_edid_decode_shows(t));
        if (!spwg) {
            EXPECT_EQ(shown, texts);
        }
    }
}

// A base block made here: vendor OVX, product 0x2401, no serial number, a
// model year, a product name, a serial string that fills its 13 bytes, a
// text of NULs, a detailed timing, and a checksum that is wrong.
std::string made_up_block() {
    std::string b(128, '\0');
    const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(header[i]);
    unsigned vendor = (('O' - 'A' + 1) << 10) | (('V' - 'A' + 1) << 5) | ('X' - 'A' + 1);
    b[8] = static_cast<char>(vendor >> 8);
    b[9] = static_cast<char>(vendor & 0xFF);
    b[10] = 0x01;
    b[11] = 0x24;
    b[16] = static_cast<char>(0xFF);  // model year
    b[17] = 30;
    auto descriptor = [&](std::size_t at, unsigned char tag, const std::string &text) {
        b[at + 3] = static_cast<char>(tag);
        for (std::size_t i = 0; i < 13; ++i) b[at + 5 + i] = i < text.size() ? text[i] : ' ';
    };
    b[54] = 0x02;  // a detailed timing (pixel clock not zero)
    b[55] = 0x3A;
    descriptor(72, 0xFC, "P1 projector\n");
    descriptor(90, 0xFF, "ABCDEFGHIJKLM");
    descriptor(108, 0xFE, std::string(13, '\0'));
    b[127] = 0x55;
    return b;
}

TEST(EdidIdentity, FieldsOfAMadeUpBlock) {
    auto id = identity_from_edid(made_up_block() + "extension blocks are not read");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->pnp_id, "OVX");
    EXPECT_EQ(id->product_code, 0x2401);
    EXPECT_FALSE(id->serial_number);
    EXPECT_TRUE(id->model_year);
    EXPECT_FALSE(id->week);
    EXPECT_EQ(id->year, 2020u);
    EXPECT_EQ(id->product_name, "P1 projector");
    EXPECT_EQ(id->serial, "ABCDEFGHIJKLM");
    EXPECT_TRUE(id->texts.empty());
}

TEST(EdidIdentity, RefusesWhatIsNotAnEdid) {
    std::string why;
    EXPECT_FALSE(identity_from_edid(made_up_block().substr(0, 127), &why));
    EXPECT_EQ(why, "an EDID has at least 128 bytes");
    std::string bad_header = made_up_block();
    bad_header[7] = static_cast<char>(0xFF);
    EXPECT_FALSE(identity_from_edid(bad_header, &why));
    EXPECT_NE(why.find("header"), std::string::npos);
}

class PnpIds : public ::testing::Test {
   protected:
    void SetUp() override {
        file_ = ::testing::TempDir() + "vcpctl_pnp_ids_test.txt";
        std::ofstream out(file_, std::ios::binary);
        out << "DEA\tDell Ancient\nDEL\tDell Inc.\r\nDELL\tnot an ID\nOVX\tOvx Corp \nEBS\tEBS Euchner B\xc3\xbcro\n";
    }
    void TearDown() override { std::remove(file_.c_str()); }
    std::string file_;
};

TEST_F(PnpIds, MakerNameByItsId) {
    EXPECT_EQ(maker_name("DEL", file_), "Dell Inc.");
    EXPECT_EQ(maker_name("OVX", file_), "Ovx Corp");
    EXPECT_EQ(maker_name("EBS", file_), "EBS Euchner B\xc3\xbcro");
    EXPECT_EQ(maker_name("DE", file_), std::nullopt);
    EXPECT_EQ(maker_name("ZZZ", file_), std::nullopt);
    EXPECT_EQ(maker_name("DEL", file_ + ".missing"), std::nullopt);
}

TEST_F(PnpIds, LinesOfAnIdentity) {
    MonitorIdentity full{"DEL", 0x40F4, 12345u, "WC1XR745077I", "DELL P2317H", {}, 14u, 2017u, false};
    EXPECT_EQ(identity_lines(full, file_),
              (std::vector<std::string>{"maker: Dell Inc. (DEL)", "product: DELL P2317H, product code 0x40F4",
                                        "serial: WC1XR745077I", "made: week 14 of 2017"}));
    MonitorIdentity sparse{"XYZ", 1, 16843009u, "", "", {}, std::nullopt, 2010u, true};
    EXPECT_EQ(identity_lines(sparse, file_),
              (std::vector<std::string>{"maker: XYZ", "product: product code 0x0001", "serial: 16843009",
                                        "model year: 2010"}));
    MonitorIdentity odd{"OVX", 2, std::nullopt, "", "P\x01", {}, std::nullopt, 2001u, false};
    EXPECT_EQ(identity_lines(odd, file_),
              (std::vector<std::string>{"maker: Ovx Corp (OVX)", "product: P\\x01, product code 0x0002", "made: 2001"}));
}

}  // namespace
}  // namespace vcpctl
