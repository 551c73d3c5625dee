// Who a monitor is: what an EDID's identity tells people, the PNP ID list
// and the lines printed. (The EDID reader itself, common/edid.h, is tested
// against real EDIDs in tests/linux.)
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "readers/monitor_identity.h"

namespace vcpctl {
namespace {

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

MonitorIdentity read(const std::string &block) {
    auto edid = vcpb::edid::decode(reinterpret_cast<const uint8_t *>(block.data()), block.size());
    EXPECT_TRUE(edid);
    return edid ? identity_from_edid(*edid) : MonitorIdentity{};
}

TEST(EdidIdentity, WhatTheBlockTellsPeople) {
    MonitorIdentity id = read(made_up_block());
    EXPECT_EQ(id.pnp_id, "OVX");
    EXPECT_EQ(id.product_code, 0x2401);
    EXPECT_FALSE(id.serial_number);
    EXPECT_TRUE(id.model_year);
    EXPECT_FALSE(id.week);
    EXPECT_EQ(id.year, 2020u);
    EXPECT_EQ(id.product_name, "P1 projector");
    EXPECT_EQ(id.serial, "ABCDEFGHIJKLM");
    EXPECT_TRUE(id.texts.empty());  // a text of NULs is no text

    // A week, a serial number, texts padded with spaces.
    std::string b = made_up_block();
    b[12] = 0x39;
    b[13] = 0x30;
    b[16] = 14;
    auto text = [&](std::size_t at, const char (&thirteen)[14]) {
        for (std::size_t i = 0; i < 13; ++i) b[at + 5 + i] = thirteen[i];
    };
    text(108, "LP140WF6  \n  ");
    text(90, "S 1          ");
    id = read(b);
    EXPECT_EQ(id.serial_number, 0x3039u);
    EXPECT_EQ(id.week, 14u);
    EXPECT_FALSE(id.model_year);
    EXPECT_EQ(id.serial, "S 1");
    EXPECT_EQ(id.texts, std::vector<std::string>{"LP140WF6"});
}

class PnpIds : public ::testing::Test {
   protected:
    void SetUp() override {
        // A file of each test's own: ctest runs the tests side by side.
        file_ = ::testing::TempDir() + "vcpctl_pnp_ids_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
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

// The list is read once per file and kept: a listing of many monitors does
// not read it again for each. A file beyond the size bound is not read.
TEST(PnpIdsFile, IsReadOnceAndWithinItsBound) {
    const std::string file = ::testing::TempDir() + "vcpctl_pnp_ids_once.txt";
    std::ofstream(file, std::ios::binary) << "ABC\tFirst Name\n";
    EXPECT_EQ(maker_name("ABC", file), "First Name");
    std::ofstream(file, std::ios::binary) << "ABC\tSecond Name\n";
    EXPECT_EQ(maker_name("ABC", file), "First Name");
    std::remove(file.c_str());

    const std::string large = ::testing::TempDir() + "vcpctl_pnp_ids_large.txt";
    std::ofstream(large, std::ios::binary) << "ABC\tA Maker\n" << std::string(kLargestPnpIds, '\n');
    EXPECT_EQ(maker_name("ABC", large), std::nullopt);
    EXPECT_TRUE(maker_names(large).empty());
    std::remove(large.c_str());
    const std::string at_bound = ::testing::TempDir() + "vcpctl_pnp_ids_at_bound.txt";
    std::ofstream(at_bound, std::ios::binary) << "ABC\tA Maker\n" << std::string(kLargestPnpIds - 12, '\n');
    EXPECT_EQ(maker_name("ABC", at_bound), "A Maker");
    std::remove(at_bound.c_str());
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
