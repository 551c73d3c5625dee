// vcpctl's writes on the emulated machine: relative values, values by name
// checked against the capabilities string, --verify against monitors that
// drop or change a write, and settings saved with dump and put back with
// load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "testbed.h"
#include "vcpctl_run.h"

namespace emu = vcpb::emulator;
using emu::vcpctl;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

using SetLog = std::vector<std::pair<uint8_t, uint16_t>>;

// Runs the built vcpctl as a child process against an emulated monitor and checks three things:
// the exit status, the text it prints, and the Set commands that reached the monitor. SetUp gives
// each test its own testbed with one card and one monitor on DP-1, whose registers start at fixed
// values. A test then adjusts registers under with_lock, runs vcpctl and compares sets() with what
// it expects. TearDown fails a test in which the emulator recorded a violation, even when the
// output was right. DumpAndLoad builds on this with more codes and a file to save to.
class Settings : public testing::Test {
   protected:
    void SetUp() override {
        bed.add_card();
        display = bed.add_connector(0, "DP-1");
        monitor = display.monitor;
        // Codes followed by a list accept the listed values: 14(05 08 0B) allows presets 5, 8 and
        // 11, and 60(0F 11) allows inputs 15 and 17. Expected messages further down quote these
        // lists, so a change here changes them too.
        monitor->capabilities =
            "(prot(monitor)type(lcd)vcp(10 12 14(05 08 0B) 16 60(0F 11) D6(01 04) E0(00 01 02))mccs_ver(2.2))";
        monitor->vcp[0x10] = {50, 100};
        // Each pair is the current value, then the maximum. Contrast has 80 rather than 100 so
        // that a limit or percentage worked out from a fixed 100 would give a wrong result in the
        // tests.
        monitor->vcp[0x12] = {70, 80};
        monitor->vcp[0x14] = {0x05, 0x0D};
        monitor->vcp[0x16] = {40, 100};
        monitor->vcp[0x60] = {0x0F, 0x12};
        monitor->vcp[0xD6] = {0x01, 0x05};
    }
    void TearDown() override { EXPECT_THAT(bed.violations(), IsEmpty()); }
    // The log holds the Sets since the test began and is not cleared between runs, so tests with
    // several writing cases note its size first and look at what was added.
    SetLog sets() { return monitor->snapshot().set_log; }

    emu::Testbed bed;
    emu::Display display;
    emu::Monitor *monitor = nullptr;
};

}  // namespace

// Read, add, keep within 0..maximum, write; no "--" needed before a negative
// step.
TEST_F(Settings, RelativeValuesStepFromTheCurrentValueAndStopAtEachEnd) {
    // The start value goes into the register before the run; written is what must arrive at the
    // monitor. 95 + 10 = 105 is held at 100, and 4 - 10 at 0. The step -4294967295 guards the
    // arithmetic: in 32 unsigned bits 4 minus it wraps round to 5, a plausible brightness, instead
    // of stopping at 0.
    struct Case {
        std::vector<std::string> args;
        uint16_t start;
        uint16_t written;
        std::string text;
    } cases[] = {
        {{"set", "brightness", "+10"}, 50, 60, "brightness set from 50 to 60"},
        {{"set", "brightness", "-10"}, 50, 40, "brightness set from 50 to 40"},
        {{"set", "brightness", "+10"}, 95, 100, "brightness set from 95 to 100 (stopped at the maximum)"},
        {{"set", "brightness", "-10"}, 4, 0, "brightness set from 4 to 0 (stopped at 0)"},
        {{"set", "brightness", "-4294967295"}, 4, 0, "brightness set from 4 to 0 (stopped at 0)"},
        {{"vcp", "set", "0x10", "+0x05"}, 50, 55, "VCP 0x10 (Luminance) set from 50 to 55"},
        {{"vcp", "set", "0x10", "-5", "-d", "card0-DP-1"}, 3, 0, "VCP 0x10 (Luminance) set from 3 to 0 (stopped at 0)"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The previous case's write is still in the register, so each case sets its own start:
        // after the first one brightness would otherwise be 60, not 50.
        monitor->with_lock([&](emu::Monitor &m) { m.vcp[0x10].current = c.start; });
        std::size_t before = sets().size();
        auto r = vcpctl(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.text + "\n");
        auto log = sets();
        // Exactly one Set per command. This is an ASSERT because log.back() below needs a log that
        // is not empty.
        ASSERT_EQ(log.size(), before + 1);
        EXPECT_EQ(log.back(), (std::pair<uint8_t, uint16_t>{0x10, c.written}));
    }
    // The maximum is the monitor's own (80 for contrast), and JSON says both
    // values.
    auto r = vcpctl({"--json", "set", "contrast", "+20"});
    // The loop wrote only to 0x10, so contrast is still at 70 from SetUp: 70 + 20 = 90, held at
    // 80, hence clamped is true.
    EXPECT_EQ(r.out,
              "{\"display\":\"card0-DP-1\",\"physical\":0,\"feature\":\"contrast\",\"previous\":70,"
              "\"value\":80,\"clamped\":true}\n")
        << r.err;
}

TEST_F(Settings, ListValuesByNameOnlyWhenTheMonitorListsThemUnlessForced) {
    // An empty written list means that the refused command sent no Set at all. The order of the
    // contrast cases matters: 100% expects to start from 70, which holds because the two contrast
    // cases before it are refused, and the forced 81 has to come after it. 0x107 has 7 as its low
    // byte, but the message must name the whole value, 263.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string words;  // in the output, or in the message when refused
        SetLog written;
    } cases[] = {
        {{"set", "input", "hdmi-1"}, 0, "input-select set to 17: HDMI 1\n", {{0x60, 0x11}}},
        {{"set", "INPUT", "DisplayPort 1"}, 0, "input-select set to 15: DisplayPort 1\n", {{0x60, 0x0F}}},
        {{"set", "input", "hdmi-2"}, 2, "input-select: card0-DP-1 lists 15 (DisplayPort 1), 17 (HDMI 1) for it in its "
                                        "capabilities string, not 18 (HDMI 2); --force writes it anyway", {}},
        {{"set", "input", "18"}, 2, "not 18 (HDMI 2)", {}},
        // A name none of the monitor's: the nearest, and the monitor's own.
        {{"set", "input", "hdmi2"}, 2, "unknown value 'hdmi2' for input-select (did you mean hdmi-2?); card0-DP-1 "
                                       "lists displayport-1, hdmi-1", {}},
        {{"set", "input", "hdmi-2", "--force"}, 0, "input-select set to 18: HDMI 2\n", {{0x60, 0x12}}},
        {{"vcp", "set", "0x14", "6500-k"}, 0, "VCP 0x14 (Select Color Preset) set to 5: 6500 K\n", {{0x14, 0x05}}},
        {{"vcp", "set", "0x14", "0x07"}, 2, "lists 5 (6500 K), 8 (9300 K), 11 (User 1) for it", {}},
        {{"vcp", "set", "0x14", "0x107"}, 2, "not 263;", {}},
        {{"vcp", "set", "0x14", "7", "--force"}, 0, "set to 7: 8200 K", {{0x14, 0x07}}},
        {{"vcp", "set", "0x60", "tuner-1"}, 2, "not 9 (Tuner 1)", {}},
        // Above the maximum the monitor reports (80 for contrast), however
        // the value is written.
        {{"set", "contrast", "81"}, 2, "contrast: card0-DP-1 reports a maximum of 80; 81 is above it; --force", {}},
        {{"vcp", "set", "0x12", "0x51"}, 2, "reports a maximum of 80; 81 is above it", {}},
        {{"set", "contrast", "100%"}, 0, "contrast set from 70 to 80 (100% of 80)\n", {{0x12, 80}}},
        {{"set", "contrast", "81", "--force"}, 0, "contrast set to 81\n", {{0x12, 81}}},
        // A code the string lists without values takes any value.
        {{"vcp", "set", "0xE0", "2"}, 0, "set to 2", {{0xE0, 2}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Only the input goes back to DisplayPort 1 for each case; the other registers keep what
        // earlier cases wrote.
        monitor->with_lock([](emu::Monitor &m) { m.vcp[0x60].current = 0x0F; });
        std::size_t before = sets().size();
        auto r = vcpctl(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // A success is described on standard output, a refusal on standard error, so the status
        // picks the stream to search.
        EXPECT_THAT(c.status ? r.err : r.out, HasSubstr(c.words));
        auto log = sets();
        // Compares just the Sets this case added, the part of the log from index before onwards,
        // so an extra write fails as well as a missing one.
        EXPECT_EQ(SetLog(log.begin() + static_cast<long>(before), log.end()), c.written);
    }
}

// The read-back comes after the wait a display needs after a Set (the
// emulator counts a violation otherwise) and fails with both values.
TEST_F(Settings, VerifyFailsWhenTheMonitorDidNotKeepTheValue) {
    // How the emulated monitor treats a write, and the result for a Set of 30: take leaves 30,
    // ignore and revert leave the old 50, off_by_one leaves 29.
    struct Case {
        emu::OnSet on_set;
        int status;
        std::string out;
    } cases[] = {
        {emu::OnSet::take, 0, "brightness set to 30; read back: the same\n"},
        {emu::OnSet::ignore, 1, "brightness set to 30; but the monitor reports 50: the value did not take\n"},
        {emu::OnSet::revert, 1, "brightness set to 30; but the monitor reports 50: the value did not take\n"},
        {emu::OnSet::off_by_one, 1, "brightness set to 30; but the monitor reports 29: the value did not take\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.on_set));
        // Replaces the whole register, so that the current value is 50 again along with the new
        // behaviour. Without that, ignore would still hold the 30 taken in the first case and the
        // read-back would match.
        monitor->with_lock([&](emu::Monitor &m) { m.vcp[0x10] = {50, 100, false, c.on_set}; });
        auto r = vcpctl({"set", "brightness", "30", "--verify"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        // The failure must be on standard error as well as in the result on standard output, and a
        // verified write must not mention it there.
        EXPECT_EQ(r.err.find("the value did not take") != std::string::npos, c.status != 0) << r.err;
    }
    // A relative step with --verify: 50 + 10 = 60 is written, the monitor keeps 59, and the
    // read-back is compared with the 60 that was sent, not with the previous 50.
    monitor->with_lock([](emu::Monitor &m) { m.vcp[0x10] = {50, 100, false, emu::OnSet::off_by_one}; });
    auto r = vcpctl({"--json", "vcp", "set", "0x10", "+10", "--verify"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("\"previous\":50,\"value\":60,\"clamped\":false,\"verified\":false,\"read_back\":59}"));
}

TEST_F(Settings, VerifySaysWhichCodesCannotBeReadBack) {
    // Taken before the two commands and compared after them: the count must not move, which shows
    // that vcpctl skips the read-back for these codes rather than reading and ignoring it.
    unsigned gets = monitor->snapshot().gets;
    auto input = vcpctl({"set", "input", "hdmi-1", "--verify"});
    EXPECT_EQ(input.status, 0) << input.err;
    EXPECT_EQ(input.out,
              "input-select set to 17: HDMI 1; not verified: VCP 0x60 (Input Select) cannot be read back meaningfully: "
              "the monitor may leave for the new input\n");
    // Not being verifiable is no failure: the status stays 0 and verified is null, which keeps it
    // apart from the false of a value that did not take.
    auto power = vcpctl({"--json", "set", "power", "1", "--verify"});
    EXPECT_EQ(power.status, 0) << power.err;
    EXPECT_THAT(power.out, HasSubstr("\"verified\":null,\"not_verified\":\"VCP 0xD6 (Power Mode) cannot be read back"));
    EXPECT_EQ(monitor->snapshot().gets, gets);
    // Skipping the read-back does not skip the write; both values still reached the monitor, in
    // order.
    EXPECT_EQ(sets(), (SetLog{{0x60, 0x11}, {0xD6, 1}}));
}

namespace {

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as an empty string.
std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content. The stream closes on return, so a vcpctl started afterwards finds
// the whole text.
void write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// ddcutil's dumpvcp of the first connector's monitor (card0-DP-1, bus 3) on
// this testbed, made by ddcutil 1.4.1 against the emulated monitor.
const std::string kDdcutilFile = std::string(VCPCTL_TEST_DATA) + "/ddcutil-dumpvcp.vcp";

// Its header lines, before the first VCP line: who the monitor is.
std::string ddcutil_header() {
    // Everything before the first "VCP ". The header is 7 lines long, which the line numbers
    // expected by the hostile file test rely on.
    std::string text = read_text(kDdcutilFile);
    return text.substr(0, text.find("VCP "));
}

class DumpAndLoad : public Settings {
   protected:
    void SetUp() override {
        // Has to come first: it creates the monitor that the lines below change, and monitor is
        // null until then.
        Settings::SetUp();
        monitor->capabilities =
            "(prot(monitor)type(lcd)vcp(02 04 10 12 14(05 08 0B) 16 18 1A 60(0F 11) 6B D6(01 04) E0(00 01 02))"
            "mccs_ver(2.2))";
        // Red, green and blue start at 40, 41 and 42, all different, so that a mix-up between the
        // three gains shows in the output. 0x6B is in the string above but gets no register here,
        // which makes it the code the monitor does not answer.
        monitor->vcp[0x18] = {41, 100};
        monitor->vcp[0x1A] = {42, 100};
        monitor->vcp[0xE0] = {1, 2};
        file = bed.root() + "/saved.json";
    }
    std::string file;
};

}  // namespace

TEST_F(DumpAndLoad, ADumpLoadedBackAtOnceWritesNothingAndAfterChangesWritesModesFirst) {
    auto dump = vcpctl({"dump", file});
    ASSERT_EQ(dump.status, 0) << dump.err;
    // 0x6B is listed and not answered: left out, and said so.
    EXPECT_EQ(dump.out, "saved 7 value(s) of card0-DP-1 to " + file + "; not read (the monitor did not answer): 0x6B\n");
    // ordered_json keeps the keys in the order of the file, so the dump() comparisons below check
    // key order as well as values.
    auto saved = nlohmann::ordered_json::parse(read_text(file));
    // The expected text takes edid_hash from the document itself: this checks that the hash is
    // there as a string in its place, not what it is.
    EXPECT_EQ(saved["monitor"].dump(),
              "{\"maker\":\"QVB\",\"model\":\"EMU DP-1\",\"product_code\":4096,\"serial\":\"1003\",\"serial_number\":1003,"
              "\"edid_hash\":\"" + saved["monitor"]["edid_hash"].get<std::string>() + "\"}");
    std::vector<std::string> codes;
    for (auto &f : saved["features"]) codes.push_back(f["code"]);
    // Listed colour and picture codes only: not 0x02, 0x04, 0x60 or 0xD6.
    EXPECT_THAT(codes, ElementsAre("0x10", "0x12", "0x14", "0x16", "0x18", "0x1A", "0xE0"));
    EXPECT_EQ(saved["features"][0].dump(), "{\"code\":\"0x10\",\"name\":\"Luminance\",\"value\":50,\"maximum\":100}");
    EXPECT_EQ(saved["not_read"].dump(), "[\"0x6B\"]");

    auto same = vcpctl({"load", file});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "nothing to write: card0-DP-1 already has the 7 value(s) of " + file + "\n");
    // load compares with the monitor's present values first and writes only those that differ,
    // here none.
    EXPECT_THAT(sets(), IsEmpty());

    monitor->with_lock([](emu::Monitor &m) {
        m.vcp[0x10].current = 90;
        m.vcp[0x14].current = 0x08;
        m.vcp[0xE0].current = 2;
    });
    auto back = vcpctl({"--json", "load", file});
    EXPECT_EQ(back.status, 0) << back.err;
    // The file lists 0x10, 0x14, 0xE0; the writes must come as 0xE0, 0x14, 0x10. ElementsAre
    // checks the order, and that the four untouched codes of the seven (0x12, 0x16, 0x18, 0x1A)
    // were not written; they are the unchanged count below.
    EXPECT_THAT(sets(), ElementsAre(std::pair<uint8_t, uint16_t>{0xE0, 1}, std::pair<uint8_t, uint16_t>{0x14, 0x05},
                                    std::pair<uint8_t, uint16_t>{0x10, 50}));
    EXPECT_THAT(back.out, HasSubstr("\"format\":\"vcpctl dump\",\"written\":[{\"vcp_code\":\"0xE0\""));
    EXPECT_THAT(back.out, HasSubstr("\"unchanged\":4}"));

    // To standard output, the same document.
    auto out = vcpctl({"--json", "dump"});
    // Equal to the first dump only because the load put all three changed values back, so this
    // also checks the restore.
    EXPECT_EQ(nlohmann::ordered_json::parse(out.out), saved) << out.err;

    // A dump that fails leaves the file it would have replaced as it was,
    // also when the capabilities string comes from the cache and the
    // monitor answers nothing.
    const std::string before = read_text(file);
    monitor->with_lock([](emu::Monitor &m) { m.answers_ddc = false; });
    auto failed = vcpctl({"dump", file});
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.err, HasSubstr("failed"));
    EXPECT_EQ(read_text(file), before);
}

// dump FILE in a shared folder (sticky and open to all, as /tmp), where
// another user planted what a dump of a fixed temporary name would open:
// a link to the user's own ~/.bashrc, or a file of theirs open to all.
// Neither is written; the dump lands in FILE alone, the user's.
TEST_F(DumpAndLoad, ADumpInASharedFolderWritesNothingThroughWhatAnotherUserPlanted) {
    // Root is needed to give files to another user, and the owner check below expects uid 0 for
    // the dump.
    if (geteuid() != 0) GTEST_SKIP() << "another user's files need root to stage";
    namespace fs = std::filesystem;
    const uid_t other = 65534;
    // Arrays rather than string constants, because mkdtemp writes the generated name over the X's.
    char shared_name[] = "/tmp/vcpb-shared-XXXXXX", home_name[] = "/tmp/vcpb-home-XXXXXX";
    ASSERT_TRUE(mkdtemp(shared_name) && mkdtemp(home_name));
    const std::string shared = shared_name, home = home_name;
    // mkdtemp creates a folder open to its owner alone; this opens it to all, with the sticky bit.
    chmod(shared.c_str(), 01777);
    const std::string bashrc = home + "/.bashrc", target = shared + "/mon.json", planted = target + ".partial";
    write_text(bashrc, "# mine\n");
    // planted_content is read through the planted name, so for the link it is the content of
    // .bashrc.
    struct Case {
        const char *what;
        void (*plant)(const std::string &planted, const std::string &bashrc);
        std::string planted_content;  // what the planted file must still read
    } cases[] = {
        {"a link to the user's file", [](const std::string &p, const std::string &b) { fs::create_symlink(b, p); },
         "# mine\n"},
        {"a file open to all", [](const std::string &p, const std::string &) {
             write_text(p, "theirs\n");
             // A separate chmod, because the mode of a newly created file is cut down by the
             // umask.
             chmod(p.c_str(), 0666);
         }, "theirs\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.plant(planted, bashrc);
        // lchown changes the link itself. chown would follow it and hand .bashrc to the other
        // user, and the case would no longer be the one described.
        ASSERT_EQ(lchown(planted.c_str(), other, other), 0);
        auto r = vcpctl({"dump", target});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_text(bashrc), "# mine\n");
        EXPECT_EQ(read_text(planted), c.planted_content);
        EXPECT_EQ(nlohmann::json::parse(read_text(target))["vcpctl_dump"], 1);
        // lstat does not follow links, so a target that had become a link would fail the regular
        // file check instead of passing for what it points to.
        struct stat st {};
        ASSERT_EQ(lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(shared)) names.push_back(e.path().filename());
        EXPECT_THAT(names, testing::UnorderedElementsAre("mon.json", "mon.json.partial")) << "a temporary file left";
        // Removes the link, not the file behind it. If it stayed, the next case's write_text would
        // go through it and overwrite .bashrc.
        fs::remove(planted);
        fs::remove(target);
    }
    fs::remove_all(shared);
    fs::remove_all(home);
}

TEST_F(DumpAndLoad, ADdcutilFileIsLoadedAndAnotherMonitorsFileRefusedUnlessForced) {
    auto r = vcpctl({"load", kDdcutilFile});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "loaded " + kDdcutilFile +
                         " into card0-DP-1: 5 value(s) written, 1 already so\n"
                         "  VCP 0x10 (Luminance): 50 -> 40\n"
                         "  VCP 0x12 (Contrast): 70 -> 50\n"
                         "  VCP 0x16 (Video Gain (Drive): Red): 40 -> 45\n"
                         "  VCP 0x18 (Video Gain (Drive): Green): 41 -> 46\n"
                         "  VCP 0x1A (Video Gain (Drive): Blue): 42 -> 47\n");
    EXPECT_EQ(sets().size(), 5u);

    // The same model with another serial, and a file without the EDID line
    // that would settle it.
    emu::Testbed::ConnectorOptions twin;
    // Same maker, product code and name as the first monitor, but serial 2002 instead of 1003, so
    // the serial alone tells them apart.
    twin.edid = emu::make_edid("QVB", 0x1000, 2002, "EMU DP-1");
    auto other = bed.add_connector(0, "DP-2", twin);
    other.monitor->capabilities = monitor->capabilities;
    for (uint8_t code : {0x10, 0x12, 0x14, 0x16, 0x18, 0x1A}) other.monitor->vcp[code] = {0x05, 100};
    std::string text = read_text(kDdcutilFile);
    std::size_t edid_line = text.find("EDID");
    // Cuts from "EDID" up to and including its newline and keeps the rest. The result goes to the
    // test's own file, leaving the shared test data as it was.
    write_text(file, text.substr(0, edid_line) + text.substr(text.find('\n', edid_line) + 1));
    auto refused = vcpctl({"load", file, "-d", "card0-DP-2"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr(file + " is of another monitor than the one on card0-DP-2: serial '1003', not "
                                              "'2002' (--force loads it anyway)"));
    // The refused load must leave this log empty, which also means that the 5 counted below all
    // come from the forced one.
    EXPECT_THAT(other.monitor->snapshot().set_log, IsEmpty());
    auto forced = vcpctl({"load", file, "-d", "card0-DP-2", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(other.monitor->snapshot().set_log.size(), 5u);
}

// The whole file is checked before the first write: the bad entry comes
// last, after values that would be written.
TEST_F(DumpAndLoad, HostileFilesAreRefusedNamingThePlaceAndNothingIsWritten) {
    const std::string header = ddcutil_header();
    auto vcp = [&](const std::string &lines) { return header + "VCP 10 20\nVCP 12 30\n" + lines; };
    // The same idea in vcpctl's own format: a good entry that would change brightness comes first,
    // so the bad one is features[1], counted from 0.
    auto dump = [](const std::string &features) {
        return "{\"vcpctl_dump\": 1, \"monitor\": {\"maker\": \"QVB\", \"serial\": \"1003\"}, \"features\": "
               "[{\"code\": \"0x10\", \"value\": 20}, " + features + "]}";
    };
    // The numbers sit just past a limit where there is one to cross: 65536 is the first value that
    // does not fit 16 bits, while 65535 fits and is refused for the maximum of 100 instead. "VCP
    // 16 4" has no newline, so its value could be the start of a longer number.
    struct Case {
        const char *what;
        std::string text;
        std::string message;
    } cases[] = {
        {"factory reset", vcp("VCP 04 1\n"), "line 10: VCP 0x04 (Restore Factory Defaults) is not a colour or picture setting"},
        {"power", vcp("VCP D6 4\n"), "line 10: VCP 0xD6 (Power Mode) is not a colour or picture setting"},
        {"input", dump("{\"code\": \"0x60\", \"value\": 17}"), "features[1]: VCP 0x60 (Input Select) is not a colour"},
        {"above the maximum", vcp("VCP 16 65535\n"), "line 10: VCP 0x16 (Video Gain (Drive): Red) = 65535: card0-DP-1 "
                                                     "reports a maximum of 100; 65535 is above it; nothing was written"},
        {"wider than 16 bits", dump("{\"code\": \"0x12\", \"value\": 65536}"), "features[1]: the value 65536 does not fit"},
        {"not listed", vcp("VCP 87 3\n"), "line 10: VCP 0x87 (Sharpness) is not listed by the capabilities string"},
        {"a preset not listed", vcp("VCP 14 7\n"), "line 10: VCP 0x14 (Select Color Preset) = 7: card0-DP-1 lists "
                                                   "5 (6500 K), 8 (9300 K), 11 (User 1) for it in its capabilities "
                                                   "string, not 7 (8200 K); nothing was written"},
        {"a code twice", vcp("VCP 10 21\n"), "line 10: VCP 0x10 (Luminance) is given twice (first at line 8)"},
        {"a key twice", dump("{\"code\": \"0x12\", \"value\": 1, \"value\": 2}"), "the key is given twice"},
        {"an unknown key", dump("{\"code\": \"0x12\", \"value\": 1, \"when\": 2}"), "features[1]: unknown key 'when'"},
        {"truncated JSON", dump("{\"code\": \"0x12\", \"val"), "not valid JSON"},
        {"truncated .vcp", vcp("VCP 16 4"), "line 10: the file ends in the middle of this line: it is truncated"},
        {"a bad line", vcp("VCP 16 -4\n"), "line 10: expected 'VCP <hex code> <decimal value>'"},
        {"a line of 1 MiB", vcp("MODEL " + std::string(1 << 20, 'x') + "\n"), "line 10: longer than 4096 bytes"},
        {"empty", "", "line 1: the file is empty"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_text(file, c.text);
        auto r = vcpctl({"load", file});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_THAT(r.err, HasSubstr(file + ": " ));
        EXPECT_THAT(r.err, HasSubstr(c.message));
        // The log covers the whole test, so once one case writes something, the cases after it
        // fail here too.
        EXPECT_THAT(sets(), IsEmpty());
    }
    // Not a regular file.
    auto folder = vcpctl({"load", bed.root()});
    EXPECT_EQ(folder.status, 2);
    EXPECT_THAT(sets(), IsEmpty());
}

// With -d all, a file goes only onto the monitor it is of; the other is
// refused, and the status is the worst.
TEST_F(DumpAndLoad, AllLoadsOnlyTheMonitorTheFileIsOf) {
    auto other = bed.add_connector(0, "DP-2");
    other.monitor->capabilities = monitor->capabilities;
    // Values unlike those of card0-DP-1, so that loading its file here by mistake would cause
    // writes and be seen in the log.
    for (uint8_t code : {0x10, 0x12, 0x16, 0x18, 0x1A}) other.monitor->vcp[code] = {7, 100};
    other.monitor->vcp[0x14] = {0x05, 0x0D};
    other.monitor->vcp[0xE0] = {0, 2};
    ASSERT_EQ(vcpctl({"dump", file}).status, 0);
    // One file cannot take the dumps of all monitors, so this is refused. The file from the line
    // above must survive it, since the load below reads it.
    EXPECT_EQ(vcpctl({"dump", "-d", "all", file}).status, 2);

    auto r = vcpctl({"load", file, "-d", "all"});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.out, HasSubstr("card0-DP-1: nothing to write"));
    EXPECT_THAT(r.err, HasSubstr("is of another monitor than the one on card0-DP-2"));
    EXPECT_THAT(sets(), IsEmpty());
    EXPECT_THAT(other.monitor->snapshot().set_log, IsEmpty());
}
