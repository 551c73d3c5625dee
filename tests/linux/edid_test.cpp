// EDID identity against 80 real displays (data/README.md): what the decoder
// makes of each base block matches what edid-decode read in the same file,
// and so do the hardware ID and description built from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/edid.h"

namespace fs = std::filesystem;
namespace edid = vcpb::edid;

namespace {

struct Sample {
    std::string file;
    std::vector<uint8_t> bytes;  // every block of the hex dump
    std::string reading;         // edid-decode's text about block 0
};

// The hex lines up to the first separator, then edid-decode's section on
// the base block.
Sample load(const fs::path &path) {
    Sample s;
    s.file = path.filename().string();
    std::ifstream in(path);
    std::string line;
    bool in_hex = true, in_block0 = false;
    while (std::getline(in, line)) {
        if (line.rfind("----", 0) == 0) {
            in_hex = false;
            if (in_block0) break;
            continue;
        }
        if (in_hex) {
            std::istringstream words(line);
            std::string w;
            while (words >> w)
                if (w.size() == 2 && std::isxdigit(static_cast<unsigned char>(w[0])) &&
                    std::isxdigit(static_cast<unsigned char>(w[1])))
                    s.bytes.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
            continue;
        }
        if (line.rfind("Block 0, Base EDID:", 0) == 0) in_block0 = true;
        if (in_block0) s.reading += line + "\n";
    }
    return s;
}

std::vector<Sample> samples() {
    std::vector<Sample> out;
    for (auto &entry : fs::directory_iterator(VCPB_EDID_DATA)) out.push_back(load(entry.path()));
    std::sort(out.begin(), out.end(), [](const Sample &a, const Sample &b) { return a.file < b.file; });
    return out;
}

std::optional<std::string> field(const std::string &text, const std::string &pattern) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex(pattern))) return m[1].str();
    return std::nullopt;
}

}  // namespace

TEST(EdidIdentity, MatchesEdidDecodeOnEveryRealDisplay) {
    auto all = samples();
    ASSERT_EQ(all.size(), 80u);
    for (auto &s : all) {
        SCOPED_TRACE(s.file);
        ASSERT_GE(s.bytes.size(), 128u);
        auto id = edid::decode(s.bytes.data(), s.bytes.size());
        ASSERT_TRUE(id);
        const std::string &r = s.reading;

        EXPECT_EQ(id->manufacturer, field(r, "Manufacturer: (\\S+)").value_or("?"));
        EXPECT_EQ(std::to_string(id->product_code), field(r, "Model: (\\d+)").value_or("?"));
        auto version = field(r, "EDID Structure Version & Revision: (\\d+\\.\\d+)");
        EXPECT_EQ(std::to_string(id->version) + "." + std::to_string(id->revision), version.value_or("?"));

        if (auto week = field(r, "Made in: week (\\d+) of")) {
            EXPECT_EQ(std::to_string(id->week), *week);
            EXPECT_EQ(std::to_string(id->year), field(r, "Made in: week \\d+ of (\\d+)").value_or("?"));
        } else if (auto year = field(r, "Made in: (\\d+)")) {
            EXPECT_EQ(id->week, 0);
            EXPECT_EQ(std::to_string(id->year), *year);
        } else {
            EXPECT_TRUE(id->model_year);
            EXPECT_EQ(std::to_string(id->year), field(r, "Model year: (\\d+)").value_or("?"));
        }

        // The quoted texts, wherever edid-decode printed them (the
        // descriptor lines, not its complaints about them).
        EXPECT_EQ(id->product_name, field(r, "\n    Display Product Name: '([^'\n]*)'"));
        if (auto spwg = field(r, "SPWG PC Maker P/N: '([^'\n]*)'")) {
            // edid-decode reads a laptop panel's text descriptors as SPWG
            // fields; the first of them starts the first text.
            EXPECT_EQ(id->unspecified_text.value_or("").rfind(*spwg, 0), 0u);
        } else {
            EXPECT_EQ(id->unspecified_text, field(r, "\n    Alphanumeric Data String: '([^'\n]*)'"));
        }
        EXPECT_EQ(id->serial_text.has_value(), r.find("Display Product Serial Number:") != std::string::npos);
        EXPECT_EQ(id->checksum_ok, r.find("should be") == std::string::npos);

        // The file is named after the PNP ID and product code, as the
        // hardware ID spells them.
        std::string code = s.file.substr(0, 7);
        EXPECT_EQ(edid::hardware_id(*id, 3), "MONITOR\\" + code + "\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0003");
        std::string name = id->product_name.value_or("");
        while (!name.empty() && name.back() == ' ') name.pop_back();
        EXPECT_EQ(edid::description(*id), name.empty() ? "Generic PnP Monitor" : name);
    }
}

TEST(EdidIdentity, RefusesWhatIsNotABaseBlock) {
    auto sample = load(fs::path(VCPB_EDID_DATA) / "DEL40F4-01D5D26EE7C5.txt");
    auto &b = sample.bytes;
    ASSERT_GE(b.size(), 128u);
    EXPECT_TRUE(edid::decode(b.data(), 128));
    EXPECT_FALSE(edid::decode(b.data(), 127));
    EXPECT_FALSE(edid::decode(nullptr, 128));
    auto broken = b;
    broken[7] = 0x01;
    EXPECT_FALSE(edid::decode(broken.data(), broken.size()));
    // A bad checksum is reported, not refused.
    auto damaged = b;
    damaged[20] ^= 0x40;
    auto id = edid::decode(damaged.data(), damaged.size());
    ASSERT_TRUE(id);
    EXPECT_FALSE(id->checksum_ok);
}

TEST(EdidIdentity, HardwareIdsSpellTheCodeInFourUpperCaseHexDigits) {
    edid::Identity id;
    id.manufacturer = "OVX";
    id.product_code = 0x0a1;
    EXPECT_EQ(edid::hardware_id(id, 0), "MONITOR\\OVX00A1\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0000");
    id.product_code = 0xBEEF;
    EXPECT_EQ(edid::hardware_id(id, 12), "MONITOR\\OVXBEEF\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0012");
    EXPECT_EQ(edid::default_hardware_id(1), "MONITOR\\Default_Monitor\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001");
}
