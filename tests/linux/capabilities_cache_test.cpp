// Remembered capabilities on the emulated machine: the library's own
// display-mode check (what the watcher asks when it starts) takes a
// remembered string instead of asking the monitor, and passes over, asking
// the monitor, every entry that is not whole, the monitor's own and private
// to the user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/linux/ddc/capabilities_cache.h"
#include "testbed.h"
#include "vcpbridge.h"

namespace cache = vcpb::platform::linux_os::capabilities_cache;
namespace emu = vcpb::emulator;
namespace fs = std::filesystem;
using testing::IsEmpty;

namespace {

const std::string kListed = "(prot(monitor)type(lcd)model(QVB27)vcp(02 10 12 60(0F 11) E0(00 01 02))mccs_ver(2.2))";
const std::string kUnlisted = "(prot(monitor)type(lcd)model(QVB27)vcp(02 10 12 60(0F 11))mccs_ver(2.2))";

unsigned fragments(const std::string &caps) { return static_cast<unsigned>(caps.size() + 31) / 32 + 1; }

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spill(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    chmod(path.c_str(), 0600);
}

// nobody's uid, for files that another user owns; root only.
uid_t other_user() {
    const passwd *pw = getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

// VCPB_CAPABILITIES_CACHE as a test wants it: set before the testbed, whose
// thread reads the environment (setenv beside another thread's getenv is a
// race), and cleared after it has gone.
struct CacheSwitch {
    explicit CacheSwitch(bool off) {
        if (off) setenv("VCPB_CAPABILITIES_CACHE", "off", 1);
        else unsetenv("VCPB_CAPABILITIES_CACHE");
    }
    ~CacheSwitch() { unsetenv("VCPB_CAPABILITIES_CACHE"); }
};

class RememberedCapabilities : public testing::Test {
   protected:
    explicit RememberedCapabilities(bool cache_off = false) : cache_switch(cache_off) {}
    void SetUp() override {
        bed.add_card();
        emu::Testbed::ConnectorOptions o;
        o.edid = edid = emu::make_edid("QVB", 0x2701, 1001, "QVB27");
        d = bed.add_connector(0, "DP-1", o);
        d.monitor->capabilities = kListed;
    }
    void TearDown() override {
        FreePhysicalMonitor();
        EXPECT_THAT(bed.violations(), IsEmpty());
    }

    // The library's check on a fresh selection of the display.
    bool check(const char16_t *device = u"card0-DP-1") {
        FreePhysicalMonitor();
        EXPECT_TRUE(init_MCCS(0, reinterpret_cast<const vcpb_wchar_t *>(device), 0, 0));
        return Projector_Get_VCP_Support_List();
    }
    unsigned asked() { return d.monitor->snapshot().capabilities; }
    std::string entry() const { return bed.capabilities_cache() + "/" + cache::entry_name(edid); }
    // A whole entry of the monitor's EDID, in a private folder.
    void plant(const std::string &text) {
        fs::create_directories(bed.capabilities_cache());
        chmod(bed.capabilities_cache().c_str(), 0700);
        spill(entry(), cache::encode(edid, text));
    }

    CacheSwitch cache_switch;  // first: made before the testbed, gone after it
    emu::Testbed bed;
    emu::Display d;
    std::vector<uint8_t> edid;
};

class RememberedCapabilitiesOff : public RememberedCapabilities {
   protected:
    RememberedCapabilitiesOff() : RememberedCapabilities(true) {}
};

}  // namespace

TEST_F(RememberedCapabilities, AreTakenForTheSameEdidAndKeptApartForAnotherUnitOfTheModel) {
    // Another unit of the same model: only the serial differs.
    emu::Testbed::ConnectorOptions o;
    o.edid = emu::make_edid("QVB", 0x2701, 1002, "QVB27");
    auto twin = bed.add_connector(0, "HDMI-A-1", o);
    twin.monitor->capabilities = kUnlisted;

    EXPECT_TRUE(check());
    EXPECT_EQ(asked(), fragments(kListed));
    EXPECT_EQ(cache::decode(slurp(entry()), edid), kListed);
    EXPECT_FALSE(check(u"card0-HDMI-A-1"));
    EXPECT_EQ(twin.monitor->snapshot().capabilities, fragments(kUnlisted));

    // Both remembered, each its own: neither monitor is asked again.
    EXPECT_TRUE(check());
    EXPECT_FALSE(check(u"card0-HDMI-A-1"));
    EXPECT_EQ(asked(), fragments(kListed));
    EXPECT_EQ(twin.monitor->snapshot().capabilities, fragments(kUnlisted));
    std::vector<std::string> names;
    for (auto &e : fs::directory_iterator(bed.capabilities_cache())) names.push_back(e.path().filename());
    EXPECT_EQ(names.size(), 2u);

    // What is taken is the entry's string, not a guess: an entry of this
    // EDID that lists no display mode makes the check say no, unasked.
    plant(kUnlisted);
    EXPECT_FALSE(check());
    EXPECT_EQ(asked(), fragments(kListed));
}

TEST_F(RememberedCapabilitiesOff, ForAProcessReadsAndWritesNone) {
    plant(kUnlisted);
    EXPECT_TRUE(check());
    EXPECT_TRUE(check());
    EXPECT_EQ(asked(), 2 * fragments(kListed));
    EXPECT_EQ(slurp(entry()), cache::encode(edid, kUnlisted));
}

// Each entry or folder that is not to be trusted: the monitor is asked,
// and its answer replaces the entry where the folder is sound.
struct Untrusted {
    const char *name;
    std::function<void(const std::string &folder, const std::string &entry, const std::vector<uint8_t> &edid)> spoil;
    bool folder_sound = true;
    bool needs_root = false;
};

void PrintTo(const Untrusted &u, std::ostream *out) { *out << u.name; }

class UntrustedEntries : public RememberedCapabilities, public testing::WithParamInterface<Untrusted> {};

TEST_P(UntrustedEntries, AreIgnoredAndTheMonitorAsked) {
    if (GetParam().needs_root && geteuid() != 0) GTEST_SKIP() << "making a file another user's needs root";
    // The planted entry, whole, would say the monitor lists no display
    // mode; the monitor itself lists it.
    plant(kUnlisted);
    ASSERT_FALSE(check());
    unsigned before = asked();
    ASSERT_EQ(before, 0u);

    GetParam().spoil(bed.capabilities_cache(), entry(), edid);
    std::string planted = slurp(entry());
    EXPECT_TRUE(check());
    EXPECT_EQ(asked(), fragments(kListed));
    if (GetParam().folder_sound) {
        EXPECT_EQ(cache::decode(slurp(entry()), edid), kListed);
        EXPECT_FALSE(fs::is_symlink(entry()));
    } else {
        EXPECT_EQ(slurp(entry()), planted);  // nothing written to a folder not to be trusted
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UntrustedEntries,
    testing::Values(
        Untrusted{"missing", [](auto &, auto &entry, auto &) { fs::remove(entry); }},
        Untrusted{"truncated",
                  [](auto &, auto &entry, auto &) { fs::resize_file(entry, fs::file_size(entry) - 3); }},
        Untrusted{"corrupt",
                  [](auto &, auto &entry, auto &) {
                      std::string bytes = slurp(entry);
                      bytes[bytes.size() - 5] ^= 0x20;
                      spill(entry, bytes);
                  }},
        // Another monitor's entry under this one's name, header and all.
        Untrusted{"foreign",
                  [](auto &, auto &entry, auto &) {
                      spill(entry, cache::encode(emu::make_edid("QVB", 0x2701, 1003, "QVB27"), kUnlisted));
                  }},
        // A link to a whole entry of this EDID elsewhere.
        Untrusted{"symlinked",
                  [](auto &folder, auto &entry, auto &) {
                      std::string elsewhere = folder + "/../elsewhere";
                      fs::rename(entry, elsewhere);
                      fs::create_symlink(elsewhere, entry);
                  }},
        Untrusted{"open to others", [](auto &, auto &entry, auto &) { chmod(entry.c_str(), 0644); }},
        Untrusted{"another user's", [](auto &, auto &entry, auto &) { (void)!chown(entry.c_str(), other_user(), -1); },
                  true, true},
        Untrusted{"folder open to others",
                  [](auto &folder, auto &, auto &) { chmod(folder.c_str(), 0755); }, false},
        Untrusted{"folder another user's",
                  [](auto &folder, auto &, auto &) { (void)!chown(folder.c_str(), other_user(), -1); }, false, true},
        // The folder a link to a private folder with the same entry.
        Untrusted{"folder symlinked",
                  [](auto &folder, auto &, auto &) {
                      std::string elsewhere = folder + "-elsewhere";
                      fs::rename(folder, elsewhere);
                      fs::create_directory_symlink(elsewhere, folder);
                  },
                  false}),
    [](const testing::TestParamInfo<Untrusted> &info) {
        std::string name;
        for (const char *c = info.param.name; *c; ++c) name += *c == ' ' || *c == '\'' ? '_' : *c;
        return name;
    });
