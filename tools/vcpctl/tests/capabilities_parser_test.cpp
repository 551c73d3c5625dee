// vcpctl's capabilities-string reader: what it reads from 29 strings that
// real monitors (and two standards' examples) sent, what it does with the ways
// monitors get the grammar wrong, and its canonical form.
//
// The 29 strings in data/capabilities/ come from the test data of the
// mccs-rs project, copyright 2018 arcnmx, under the MIT licence (see
// data/capabilities/README.md).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "readers/capabilities_parser.h"

using namespace std::string_view_literals;

namespace vcpctl::caps {
namespace {

std::string hex(uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}

// The VCP list as a careful reader writes it down: codes in the order
// listed, each value list in parentheses right after its code, a value's
// own list right after the value.
std::string vcp_text(const Capabilities &c) {
    std::string out;
    for (auto &f : *c.vcp) {
        out += (out.empty() ? "" : " ") + hex(f.code);
        if (!f.values) continue;
        out += "(";
        for (std::size_t i = 0; i < f.values->size(); ++i) {
            auto &v = (*f.values)[i];
            out += (i ? " " : "") + hex(v.value);
            if (v.sub_values.empty()) continue;
            out += "(";
            for (std::size_t k = 0; k < v.sub_values.size(); ++k) out += (k ? " " : "") + hex(v.sub_values[k]);
            out += ")";
        }
        out += ")";
    }
    return out;
}

std::string cmds_text(const Capabilities &c) {
    std::string out;
    for (auto b : *c.cmds) out += (out.empty() ? "" : " ") + hex(b);
    return out;
}

// Everything else that was read: vcpname entries, windows, binary fields and
// unknown fields, in that order, separated by "; ".
std::string rest_text(const Capabilities &c) {
    std::vector<std::string> parts;
    for (auto &n : c.vcp_names) {
        std::string p = "name " + hex(n.code) + "=" + n.name;
        if (!n.value_names.empty()) {
            p += "(";
            for (std::size_t i = 0; i < n.value_names.size(); ++i) p += (i ? "," : "") + n.value_names[i];
            p += ")";
        }
        parts.push_back(p);
    }
    for (auto &w : c.windows) {
        std::string p = w.tag + "[";
        for (std::size_t i = 0; i < w.fields.size(); ++i) p += (i ? "," : "") + w.fields[i].tag + "=" + w.fields[i].value;
        parts.push_back(p + "]");
    }
    for (auto &b : c.binaries) {
        std::string p = "bin " + b.tag + "=";
        for (char ch : b.bytes) p += hex(static_cast<uint8_t>(ch));
        parts.push_back(p);
    }
    for (auto &f : c.others) parts.push_back(f.tag + "=" + f.value);
    std::string out;
    for (auto &p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
}

void expect_problems(const Capabilities &c, const std::vector<std::string> &expected) {
    ASSERT_EQ(c.problems.size(), expected.size()) << [&] {
        std::string all;
        for (auto &p : c.problems) all += "\n  at " + std::to_string(p.offset) + ": " + p.message;
        return "problems:" + all;
    }();
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NE(c.problems[i].message.find(expected[i]), std::string::npos)
            << "problem " << i << ": " << c.problems[i].message << "\n  wanted: " << expected[i];
}

std::string read_string(const std::string &file) {
    std::ifstream in(std::string(VCPCTL_TEST_DATA) + "/capabilities/" + file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const char *const kNone = nullptr;  // a field the string does not have

struct Reading {
    const char *file;
    const char *prot, *type, *model, *mccs_ver;
    const char *cmds, *vcp;
    const char *rest;
    std::vector<std::string> problems;
};

// What a careful reader of each string lists. Where a string is broken, the
// comment says what such a reader recovers and why.
const std::vector<Reading> kReadings = {
    // The model has no tag at all: "type(lcd)27UD58cmds(". The text glued to
    // cmds is the model (a monitor of model 27UD58).
    {"01.txt", "monitor", "lcd", "27UD58", "2.1", "01 02 03 0C E3 F3",
     "02 04 05 08 10 12 14(05 08 0B) 16 18 1A 52 60(11 12 0F 10) AC AE B2 B6 C0 C6 C8 C9 D6(01 04) DF 62 8D F4 "
     "F5(01 02) F6(00 01 02) 4D 4E 4F 15(01 06 11 13 14 28 29 32 48) F7(00 01 02 03) F8(00 01) F9 E4 E5 E6 E7 E8 "
     "E9 EA EB EF FD(00 01) FE(00 01 02) FF",
     "mswhql=1", {"'27UD58' has no tag; read as the model"}},
    // Ends in a NUL, which ends the string; nothing is lost.
    {"02.txt", "monitor", "LCD", "ACER", "2.0", "01 02 03 07 0C E3 F3",
     "02 04 05 08 0B 10 12 14(05 08 0B) 16 18 1A 52 60(01 03 11) 6C 6E 70 AC AE B2 B6 C6 C8 C9 "
     "CC(01 02 03 04 05 06 08 09 0A 0C 0D 14 16 1E) D6(01 05) DF",
     "mswhql=1; asset_eep=40", {}},
    {"03.txt", "monitor", "lcd", "S2721QS", "2.1", "01 02 03 07 0C E3 F3",
     "02 04 05 08 10 12 14(05 08 0B 0C) 16 18 1A 52 60(0F 11 12) 62 AC AE B2 B6 C6 C8 C9 CC(02 03 04 06 09 0A 0D 0E) "
     "D6(01 04 05) DC(00 03) DF E0 E1 E2(00 1D 02 20 21 22 0E 12 14 23 24 27) E3 E5 E8 E9(00 01 02 21 22 24) EA "
     "F0(00 0C 0F 10 11 31 32 34 35) F1 F2 FD",
     "mswhql=1", {}},
    // As 01: "EVEcmds(", the model glued to cmds.
    {"04.txt", "monitor", "lcd", "EVE", "2.1", "01 02 03 07 0C E3 F3",
     "02 04 05 08 10 12 14(05 08 0B 0C) 16 18 1A 52 60(11 12 0F 10) AA(01 02) AC AE B2 B6 C6 C8 C9 D6(01 04 05) "
     "DC(00 02 03 05) DF FD E0 E1 E2",
     "mswhql=1", {"'EVE' has no tag; read as the model"}},
    // Hex without spaces: "0203(10 00)0405..." is 02, then 03 with the
    // values 10 and 00, then 04, 05 and so on.
    {"05.txt", "monitor", "LED", "25UM65", "2.1", "01 02 03 0C E3 F3",
     "02 03(10 00) 04 05 08 0B 0C 10 12 14(05 07 08 0B) 16 18 1A 52 60(03 04) 6C 6E 70 87 AC AE B6 C0 C6 C8 C9 "
     "D6(01 04) DF E4 E5 E6 E7 E8 E9 EA EB ED(00 10 20 40) EE(00 01) FE(01 02 03) FF",
     "mswhql=1", {}},
    // The MCCS standard's example: no outer parentheses, spaces between the
    // fields, "Prot" capitalised, an empty cmds(), a window with fields of
    // its own, and vcpname naming 10.
    {"06.txt", "display", "lcd", "xxxxx", "2.2", "", "02 03 10 12 C8 DC(00 01 02 03 07) DF",
     "name 10=Brightness; window1[type=PIP,area=25 25 1895 1175,max=640 480,min=10 10,window=10]", {}},
    // Only names: 14 has none of its own but names three values; "Do\x20this"
    // is "Do this".
    {"07.txt", kNone, kNone, kNone, kNone, kNone, kNone,
     "name 14=(9300,6500,5500); name 44=Rotate; name 80=Do this(On,Off); name 82=Fixit", {}},
    // The same names, and the codes they name, unspaced: "14(010203)448082".
    {"08.txt", kNone, kNone, kNone, kNone, kNone, "14(01 02 03) 44 80 82",
     "name 14=(9300,6500,5500); name 44=Rotate; name 80=Do this(On,Off); name 82=Fixit", {}},
    // Binary fields, length first: edid's three bytes are FF, ')' and ' ', so
    // the parentheses among them do not close anything; the space in
    // "bin(3 (abc))" is allowed.
    {"09.txt", kNone, kNone, kNone, kNone, kNone, kNone, "bin edid=FF2920; bin vdif=616263; bin unknown=6162", {}},
    {"10.txt", "monitor", "lcd", "p2317h", "2.1", "01 02 03 07 0C E3 F3",
     "02 04 05 08 10 12 14(05 08 0B 0C) 16 18 1A 52 60(01 0F 11) AA(01 02) AC AE B2 B6 C6 C8 C9 D6(01 04 05) "
     "DC(00 02 03 05) DF E0 E1 E2(00 1D 01 02 04 0E 12 14) F0(0C) F1 F2 FD",
     "mswhql=1; asset_eep=40", {}},
    {"11.txt", "monitor", "lcd", "U3011", "2.1", "01 02 03 07 0C E3 F3",
     "02 04 05 06 08 10 12 14(01 05 08 0B 0C) 16 18 1A 52 60(01 03 04 0C 0F 11 12) AC AE B2 B6 C6 C8 C9 "
     "D6(01 04 05) DC(00 02 03 04 05) DF FD",
     "mswhql=1", {}},
    {"12.txt", "monitor", "lcd", "W2413", "2.0", "01 02 03 07 0C 4E F3 E3",
     "02 04 05 08 0B 0C 10 12 14(05 06 08 0B) 16 18 1A 52 AC AE B2 B6 C0 C6 C8 C9 "
     "CC(02 03 04 05 06 09 0A 0D 12 14 1E) D6(01 05) DF 60(01 03 11) 62 8D",
     "mswhql=1; asset_eep=32; mpu_ver=01", {}},
    {"13.txt", "monitor", "LCD", "Plum", "2.0", kNone,
     "04 05 06 08 0E 10 12 14(02 03 0A 0B) 16 18 1A 1E 20 30 3E 60(01 03 05) 87 B0(01 02) B6 C6 C8 C9 D6(01 04) "
     "DC(01 02 03 04 05 06 F0 F2 F9 FA FB) DB(00 04 FE) DF E8(00 07 09 0A FE) E9 EA(00 01 02 03 04) "
     "EC(00 01 02 03 04 05) F0(00 01 02 03) F2 F6 F7(00 01 02 03)",
     "mswhql=1", {}},
    {"14.txt", "monitor", "LCD", "AOC", "2.2", "01 02 03 07 0C E3 F3",
     "02 04 05 06 08 0B 0C 10 12 14(01 02 04 05 08) 16 18 1A 52 60(01 03 11) 87 AC AE B2 B6 C6 C8 CA "
     "CC(01 02 03 04 06 0A 0D) D6(01 04) DF FD FF",
     "mswhql=1; asset_eep=40", {}},
    {"15.txt", "monitor", "lcd", "XV273K", "2.1", "01 02 03 07 0C E3 F3",
     "02 04 05 08 0B 0C 10 12 14(05 06 08 0B 0C) 16 18 1A 52 54(00 01) 59 5A 5B 5C 5D 5E 60(03 11 0F 10) 62 9B 9C 9D "
     "9E 9F A0 AC AE B6 C0 C6 C8 C9 CC(01 02 03 04 05 06 08 09 0A 0C 0D 0E 14 16 1E) D6(01 04 05) DF E3 E5 E6 "
     "E7(00 01 02) E8(00 01 02)",
     "mswhql=1; asset_eep=32", {}},
    {"16.txt", "monitor", "lcd", "s3219d", "2.1", "01 02 03 07 0C E3 F3",
     "02 04 05 08 10 12 14(05 08 0B 0C) 16 18 1A 52 60(0F 11 12) 62 AC AE B2 B6 C6 C8 C9 CC(02 0A 03 04 08 09 0D 06) "
     "D6(01 04 05) DC(00 03 05) DF E0 E1 E2(00 1D 02 04 0E 12 14) F0(0C) F1 F2 FD",
     "mswhql=1; asset_eep=40", {}},
    {"17.txt", "monitor", "lcd", "se2722hx", "2.1", "01 02 03 07 0C E3 F3",
     "02 04 05 08 10 12 14(05 08 0B 0C) 16 18 1A 52 60(01 11) AC AE B2 B6 C6 C8 C9 CA CC(02 0A 03 04 08 09 0D 06) "
     "D6(01 04 05) DC(00 03 05) DF E0 E1 E2(00 1D 02 22 20 21 0E 12 14) F0(0C 0F 10 11) F1 F2 FD",
     "mswhql=1; asset_eep=40", {}},
    // Values with lists of their own ("DC (00 (00 10 ...) 01 02 03)"), and
    // EE listed twice with the same values: one EE, with them once.
    {"18.txt", "monitor", "lcd", "HP X24c", "2.2", "01 02 03 07 0C E3 F3",
     "02 04 05 08 0B 0C 10 12 14(02 03 04 05 08 09 0B 0C 0D) 16 18 1A 52 60(0F 11) 6C 6E 70 86(01 02 05) "
     "87(01 02 03 04 05 06 07) AC AE B2 B6 C0 C6 C8 C9 CA(01 02) CC(01 02 03 04 05 06 08 0A 0D 14) "
     "D6(01 02 03 04 05) DA(00 02) DC(00(00 10 13 14 15 17 1A 1D 1E) 01 02 03) E0(02(00 01 02)) "
     "E1(02(00 01) 03(00 01 02 03 04 05 06 07) 04(00 01) 0F(00 01) 10(00 01) 27(02 03 04 05 07)) DF E6(00 01) "
     "E7(00 01) E8(00(01 02 03) 01 02 03 04 05 06 80 81 82 83 84 85 86) E9(00 01) EA(00 01) EB(00(00 01 02 03 04)) "
     "DE(00(00 01 06 07)) ED(00 01) EE(01 02 03) F4(00(00 01 02 03) 01(00 01 02 03 04 05 06 07) 02(00 01 02 03) "
     "0A(00 01 05) 0B(00 01 02 03 04 05 06 07) 11(00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F)) FF",
     "mswhql=1; asset_eep=40", {"VCP EE is listed twice; the lists are merged"}},
    {"19.txt", "monitor", "LCD", "RTK", "2.2", "01 02 03 07 0C E3 F3",
     "02 04 05 06 08 0B 0C 10 12 14(01 02 04 05 06 08 0B) 16 18 1A 52 60(01 03 04 0F 10 11 12) 87 AC AE B2 B6 C6 C8 "
     "CA CC(01 02 03 04 06 0A 0D) D6(01 04 05) DF FD FF",
     "mswhql=1; asset_eep=40", {}},
    {"20.txt", "monitor", "LCD", "P2414H", "2.1", "01 02 03 07 0C E3 F3",
     "02 04 05 08 10 12 14(05 08 0B 0C) 16 18 1A 52 60(01 03 0F) AA AC AE B2 B6 C6 C8 C9 D6(01 04 05) "
     "DC(00 02 03 05) DF E0 E1 E2(00 01 02 04 06 0E 12 14) F0(00 01) F1(01) F2 FD",
     "mswhql=1; asset_eep=40", {}},
    // vcp comes first, "9EB0" is 9E and B0 without their space, and the
    // model holds a space.
    {"21.txt", "monitor", "LCD", "SA240Y bid", "2.1", "01 02 03 07 0C F3",
     "02 04 05 08 10 12 14(01 05 06 08 0B) 16 18 1A 60(01 03) 6C 6E 70 C8 9B 9D 9F 9C A0 9E B0 B6 DF",
     "asset_eep=64; mpu_ver=V2.00; mswhql=1", {}},
    // No outer parentheses.
    {"22.txt", "monitor", "LCD", "VX4380", "2.2", "01 02 03 07 0C E3 F3",
     "02 04 05 08 0B 0C 10 12 14(01 08 06 05 04 0B) 16 18 1A 52 60(0F 10 11 12) 62 87 8D(01 02) A5 AC AE B2 B6 C6 C8 "
     "CA CC(01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 12 14 16 17 1A 1E 24) D6(01 04 05) DC(00 01 02 03 05 08 1F) DF "
     "E0(00 01 02 03 14) EC(01 02 03) F6 F7(42 FF) FA(00 01 02) FB FC FD FE(00 01 02 04) FF",
     "mswhql=1; asset_eep=40", {}},
    {"23.txt", "monitor", "LCD", "XB2779QS", "2.1", "01 03 0C F3",
     "02 04 05 06 08 0B 0C 10 12 14(02 05 08 0B) 16 18 1A 52 60(01 03 0F 11) B6 DF", "mswhql=1", {}},
    // As 01, in lower case: "34uc88cmds(".
    {"24.txt", "monitor", "lcd", "34uc88", "2.1", "01 02 03 0C E3 F3",
     "02 04 05 08 10 12 14(05 08 0B) 16 18 1A 52 60(11 12 0F 10) AC AE B2 B6 C0 C6 C8 C9 D6(01 04) DF 62 8D F4 "
     "F5(00 01 02 03 04) F6(00 01 02) 4D 4E 4F 15(01 07 08 09 10 11 13 14 28 29 32 48) F7(00 01 02 03) F8(00 01) F9 "
     "FD(00 01) FE(00 01 02) FF",
     "mswhql=1", {"'34uc88' has no tag; read as the model"}},
    // Doubled outer parentheses, and "modelVG278Hcmds(": model(VG278H)
    // without its parentheses, glued to cmds.
    {"25.txt", "monitor", "lcd", "VG278H", "2.1", "01 02 03 07 0C F3",
     "02 04 05 06 08 0B 0C 10 12 14(01 04 05 08 0B) 16 18 1A 60(01 03 04) 62 6C 6E 70 A8 AC AE B6 C6 C8 C9 D6(01 04) "
     "DF FE",
     "asset_eep=32; mpu=001; mswhql=1", {"read 'modelVG278H' as model(VG278H): its parentheses are missing"}},
    {"26.txt", "monitor", "lcd", "xl2411t", "2.0", "01 02 03 07 0C E3 F3",
     "02 04 05 08 0B 0C 10 12 14(04 05 08 0B) 16 18 1A 52 60(01 03 11) AC AE B2 B6 C0 C6 C8 C9 CA(01 02) "
     "CC(01 02 03 04 05 06 08 09 0A 0B 0D 12 14 1A 1E 1F 20) D6(01 05) DF",
     "mswhql=1", {}},
    // Unspaced throughout; 72's eight bytes are kept as listed, 78 twice;
    // mccs_ver(0201) is version 2.1 in two bytes (see VersionOfMccsVer).
    {"27.txt", "monitor", "lcd", "SDM-S205", "0201", "01 02 03 0C E3 F3",
     "04 0E 10 12 13 14(05 08 01 0B) 16 18 1A 1E 20 30 3E 6C 6E 70 72(0A 78 FA 50 64 78 8C A0) B6 C0 C9 "
     "DC(00 08 09 04) DF",
     "", {}},
    // Doubled parentheses of which the inner pair closes after vcp:
    // "((prot...vcp(...F6))mswhql(1))". mswhql is still inside the outer
    // pair, and read.
    {"28.txt", "monitor", "LCD", "T", "2.0", kNone,
     "04 05 08 10 12 14(02 03 0A 0B) 16 18 1A 60(01 03) 87 B0(01 02) B6 C6 C8 C9 D6(01 04) "
     "DC(01 02 03 04 05 06 F0 F2) DB(00 04 FE) DF E8(00 01 06 07 FE) E9 EA(00 01 02 03 04) F0(00 01 02 03) F2 "
     "F3(00 01 02) F6",
     "mswhql=1", {}},
    {"29.txt", "monitor", "LCD", "McKinley", "2.0", kNone,
     "04 05 06 08 0E 10 12 14(02 03 0A 0B) 16 18 1A 1E 20 30 3E 87 B0(01 02) B6 C6 C8 C9 D6(01 04) "
     "DC(01 02 03 04 05 06 F0 F2) DB(00 04 FE) DF E8(00 01 06 07 FE) EA(00 01 02 03 04) F0(00 01 02 03) F2 F6",
     "mswhql=1", {}},
};

void expect_field(const char *what, const std::optional<std::string> &got, const char *expected) {
    if (!expected)
        EXPECT_FALSE(got) << what << ": " << *got;
    else if (!got)
        ADD_FAILURE() << what << ": missing, wanted " << expected;
    else
        EXPECT_EQ(*got, expected) << what;
}

TEST(TwentyNineStrings, EachYieldsWhatACarefulReaderLists) {
    ASSERT_EQ(kReadings.size(), 29u);
    for (auto &r : kReadings) {
        SCOPED_TRACE(r.file);
        Capabilities c = parse(read_string(r.file));
        expect_field("prot", c.prot, r.prot);
        expect_field("type", c.type, r.type);
        expect_field("model", c.model, r.model);
        expect_field("mccs_ver", c.mccs_ver, r.mccs_ver);
        expect_field("cmds", c.cmds ? std::optional<std::string>(cmds_text(c)) : std::nullopt, r.cmds);
        expect_field("vcp", c.vcp ? std::optional<std::string>(vcp_text(c)) : std::nullopt, r.vcp);
        EXPECT_EQ(rest_text(c), r.rest);
        expect_problems(c, r.problems);
    }
}

TEST(TwentyNineStrings, CanonicalFormReadsTheSame) {
    for (auto &r : kReadings) {
        SCOPED_TRACE(r.file);
        Capabilities c = parse(read_string(r.file));
        std::string form = canonical(c);
        Capabilities again = parse(form);
        EXPECT_TRUE(again.same_content(c)) << printable(form);
        EXPECT_TRUE(again.problems.empty()) << again.problems.front().message;
        EXPECT_EQ(canonical(again), form);
    }
    // One spelled out: the unspaced, unparenthesised 27.
    EXPECT_EQ(canonical(parse(read_string("27.txt"))),
              "(prot(monitor)type(lcd)model(SDM-S205)cmds(01 02 03 0C E3 F3)vcp(04 0E 10 12 13 14(05 08 01 0B) 16 18 1A "
              "1E 20 30 3E 6C 6E 70 72(0A 78 FA 50 64 78 8C A0) B6 C0 C9 DC(00 08 09 04) DF)mccs_ver(0201))");
}

struct Case {
    std::string_view input;
    const char *vcp;   // nullptr: no vcp field
    const char *rest;  // the text fields have their own cases below
    std::vector<std::string> problems;
};

// What monitors get wrong beyond the 29, each with what is kept and what is
// reported, in order of place.
TEST(Tolerance, ReadsWhatItCanAndReportsTheRest) {
    const std::vector<Case> cases = {
        {"(prot(monitor)vcp(10 12))\xff\xfe garbage", "10 12", "",
         {"the string goes on after its closing parenthesis", "text without a tag, '\\xFF\\xFE'",
          "text without a tag, 'garbage'"}},
        {"(vcp(10))\0junk"sv, "10", "", {"4 bytes after the NUL that ends the string; ignored"}},
        {"(vcp(10))\0\0\0"sv, "10", "", {}},
        {"(prot(monitor)vcp(10 12 14(05 08", "10 12 14(05 08)", "",
         {"this '(' is not closed", "'vcp' is not closed", "the values of VCP 14 are not closed"}},
        {"vcp(10))mswhql(1)", "10", "mswhql=1", {"a ')' that closes nothing"}},
        {"vcp(10 1 zz 12 0x14)", "10 12", "",
         {"'1' in vcp is not hex bytes", "'zz' in vcp is not hex bytes", "'0x14' in vcp is not hex bytes"}},
        {"((((vcp(10))))) (((((vcp(12)))))) ", "10", "", {"goes on after", "parentheses nested too deep"}},
        {"vcp(DC(00(01(02) 03)) 10)", "DC(00(01 03)) 10", "",
         {"a list nested deeper than values of values, in the list of value 00 of VCP DC"}},
        {"vcp((01) 10 14(05)(08))", "10 14(05)", "",
         {"a value list with no VCP code before it", "a value list with no VCP code before it"}},
        {"vcp(14(05 05 08)) vcp(14(08 0B) 10)", "14(05 05 08 0B) 10", "",
         {"a second vcp field; the two are merged", "VCP 14 is listed twice"}},
        // A value listed again keeps the list that comes with it, adding what
        // the first listing of it did not have.
        {"vcp(E0(01) E0(01(02 03)))", "E0(01(02 03))", "", {"VCP E0 is listed twice"}},
        {"vcp(E0(01(02 02) 05) E0(05(07) 01(03 02) 04))", "E0(01(02 03) 05(07) 04)", "", {"VCP E0 is listed twice"}},
        {"edid bin(10(abc", nullptr, "bin edid=616263", {"binary field cut short: 3 of 10 bytes"}},
        {"edid bin(2(abc))vcp(10)", "10", "bin edid=6162", {"binary field longer than its length of 2"}},
        {"x bin(abc)vcp(10)", "10", "", {"bin( without a length"}},
        {"bin(1(\0))"sv, nullptr, "bin =00", {}},
        {"foo(a(b)c)Bar(a(b", nullptr, "foo=a(b)c; Bar=a(b)", {"'Bar' is not closed"}},
        // Tags that end in a known tag without a model glued to it are tags
        // of their own; a model is glued when it holds a digit, or is
        // capitals before a tag in lower case.
        {"subtype(x)prototype(abc)panel_type(IPS)xvcp(12)Xvcp(13)vcp(10)", "10",
         "subtype=x; prototype=abc; panel_type=IPS; xvcp=12; Xvcp=13", {}},
        {"type(lcd)A-7cmds(01)vcp(10)", "10", "", {"'A-7' has no tag; read as the model"}},
        {"vcpname(10 12(Contrast)zz(No))", nullptr, "name 12=Contrast",
         {"VCP 10 in vcpname has no name", "'zz' in vcpname is not hex", "a name with no VCP code before it"}},
        {"vcpname(10(A) 10(B(x y)) 12((a\\x20b c)))", nullptr, "name 10=A; name 12=(a b,c)",
         {"VCP 10 is named twice in vcpname; the first is kept"}},
        {"window2(type(PIP) junk area(1 2))", nullptr, "window2[type=PIP,area=1 2]", {"'junk' in window2 has no value"}},
        {"", nullptr, "", {}},
        {"\0"sv, nullptr, "", {}},
        {"vcp(", "", "", {"'vcp' is not closed"}},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(printable(k.input));
        Capabilities c = parse(k.input);
        if (k.vcp) {
            ASSERT_TRUE(c.vcp);
            EXPECT_EQ(vcp_text(c), k.vcp);
        } else {
            EXPECT_FALSE(c.vcp);
        }
        EXPECT_EQ(rest_text(c), k.rest);
        expect_problems(c, k.problems);
    }
}

// However much junk there is, the list stops at its limit, and its last
// entry counts the rest.
TEST(Tolerance, ProblemsAreListedUpToALimit) {
    std::string s = "vcp(";
    for (int i = 0; i < 100; ++i) s += "zz ";
    Capabilities c = parse(s + "10)");
    EXPECT_EQ(vcp_text(c), "10");
    ASSERT_EQ(c.problems.size(), kMaxProblems);
    EXPECT_EQ(c.problems.back().message, "and " + std::to_string(100 - (kMaxProblems - 1)) + " more problems");
    c.problems.pop_back();
    expect_problems(c, std::vector<std::string>(kMaxProblems - 1, "'zz' in vcp is not hex"));
}

TEST(Tolerance, TextFields) {
    struct TextCase {
        std::string_view input;
        const char *prot, *type, *model;
        std::vector<std::string> problems;
    };
    const std::vector<TextCase> cases = {
        // Any letter case in tags; the values stand as written.
        {"PROT(Monitor)Type(CRT)MoDeL(x)", "Monitor", "CRT", "x", {}},
        // Outer spaces trimmed, \xNN decoded, parentheses inside counted.
        {"model( \\x20Big(One) \\x5cx )", nullptr, nullptr, " Big(One) \\x", {}},
        {"model(A)model(B)", nullptr, nullptr, "A", {"a second model field, 'B'; the first is kept"}},
        {"type(lcd)typecrt modelX", nullptr, "lcd", "X",
         {"read 'typecrt' as type(crt)", "a second type field", "read 'modelX' as model(X)"}},
        // Text glued to a tag is the model only when no model field came.
        {"model(X)Y1vcp(10)", nullptr, nullptr, "X", {"text without a tag, 'Y1'"}},
        {"subtype(x)prototype(abc)panel_type(IPS)", nullptr, nullptr, nullptr, {}},
        {"ABvcp(10)", nullptr, nullptr, "AB", {"'AB' has no tag; read as the model"}},
        {"Y vcp(10)", nullptr, nullptr, nullptr, {"text without a tag, 'Y'"}},
        {"model(ab", nullptr, nullptr, "ab", {"'model' is not closed"}},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(printable(k.input));
        Capabilities c = parse(k.input);
        expect_field("prot", c.prot, k.prot);
        expect_field("type", c.type, k.type);
        expect_field("model", c.model, k.model);
        expect_problems(c, k.problems);
    }
}

// The reader nests to a fixed depth and never recurses on what it reads, so
// any depth of parentheses is read without running out of stack.
TEST(Tolerance, AnyDepthOfParentheses) {
    const std::size_t depth = 200000;
    Capabilities c = parse(std::string(depth, '(') + "vcp(10)" + std::string(depth, ')'));
    EXPECT_FALSE(c.vcp);
    expect_problems(c, {"parentheses nested too deep"});
    c = parse("vcp(" + std::string(depth, '(') + "model(x)");
    EXPECT_FALSE(c.model);
    ASSERT_TRUE(c.vcp);
    EXPECT_EQ(vcp_text(c), "");
}

TEST(Version, OfMccsVer) {
    struct VersionCase {
        const char *mccs_ver;
        int major, minor;  // -1: no version
    };
    for (auto [text, major, minor] : std::vector<VersionCase>{{"2.1", 2, 1},
                                                              {" 2.2 ", 2, 2},
                                                              {"3.0", 3, 0},
                                                              {"0201", 2, 1},
                                                              {"0300", 3, 0},
                                                              {"2.2a", -1, -1},
                                                              {"2", -1, -1},
                                                              {"", -1, -1},
                                                              {"x.y", -1, -1}}) {
        SCOPED_TRACE(text);
        auto v = version(text);
        if (major < 0) {
            EXPECT_FALSE(v);
        } else {
            ASSERT_TRUE(v);
            EXPECT_EQ(v->major, static_cast<unsigned>(major));
            EXPECT_EQ(v->minor, static_cast<unsigned>(minor));
        }
    }
}

TEST(Printable, EscapesWhatIsNotPrintableAscii) {
    EXPECT_EQ(printable("SA240Y bid"), "SA240Y bid");
    EXPECT_EQ(printable("a\\b\xff\x01\x7f"sv), "a\\x5Cb\\xFF\\x01\\x7F");
    EXPECT_EQ(printable("\0"sv), "\\x00");
}

}  // namespace
}  // namespace vcpctl::caps
