// The capabilities cache's entries without a monitor: what an entry must
// be to be taken, the bound on their number, and writers racing a reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/ddc/capabilities_cache.h"

namespace cache = vcpb::platform::linux_os::capabilities_cache;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> edid_of(unsigned serial) {
    std::vector<uint8_t> e(256, 0x11);
    e[12] = static_cast<uint8_t>(serial);
    e[13] = static_cast<uint8_t>(serial >> 8);
    return e;
}

const std::string kText = "(prot(monitor)type(lcd)vcp(10 12 E0(00 01)))";

// XDG_CACHE_HOME in a scratch folder for the test, removed after it.
class CacheEntries : public testing::Test {
   protected:
    void SetUp() override {
        char scratch[] = "/tmp/vcpb-cache-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(scratch));
        home = scratch;
        setenv("XDG_CACHE_HOME", home.c_str(), 1);
        unsetenv("VCPB_CAPABILITIES_CACHE");
    }
    void TearDown() override { fs::remove_all(home); }
    std::vector<std::string> files() {
        std::vector<std::string> out;
        for (auto &e : fs::directory_iterator(home + "/vcpbridge")) out.push_back(e.path().filename());
        return out;
    }
    std::string home;
};

}  // namespace

// Every change of one byte, every cut and anything appended is refused: a
// torn or tampered entry never passes for the monitor's answer.
TEST(CacheEntry, IsTakenOnlyWholeAndUnchanged) {
    auto edid = edid_of(1);
    std::string entry = cache::encode(edid, kText);
    ASSERT_EQ(cache::decode(entry, edid), kText);
    for (std::size_t i = 0; i < entry.size(); ++i) {
        std::string changed = entry;
        changed[i] ^= 0x01;
        EXPECT_EQ(cache::decode(changed, edid), std::nullopt) << "byte " << i << " changed";
        EXPECT_EQ(cache::decode(entry.substr(0, i), edid), std::nullopt) << "cut at " << i;
    }
    EXPECT_EQ(cache::decode(entry + " ", edid), std::nullopt);
    // Another EDID's entry, also one whose name would be the same.
    EXPECT_EQ(cache::decode(entry, edid_of(2)), std::nullopt);
    EXPECT_EQ(cache::decode(cache::encode(edid_of(2), kText), edid), std::nullopt);
    // An empty string is never taken: it is no monitor's capabilities.
    EXPECT_EQ(cache::decode(cache::encode(edid, ""), edid), std::nullopt);
}

TEST_F(CacheEntries, AreBoundedAndOutOfBoundsStringsNotKept) {
    auto edid = edid_of(7);
    EXPECT_FALSE(cache::remember(edid, std::string(cache::kMaxText + 1, 'x')));
    EXPECT_FALSE(cache::remember({}, kText));
    EXPECT_FALSE(cache::remember(edid, ""));
    EXPECT_FALSE(cache::remember(std::vector<uint8_t>(cache::kMaxEdid + 1, 0), kText));
    EXPECT_TRUE(cache::remember(edid, std::string(cache::kMaxText, 'x')));
    EXPECT_EQ(cache::find(edid), std::string(cache::kMaxText, 'x'));

    // More monitors than the bound: the ones written longest ago go. The
    // times are set apart, as file times on a fast machine may tie.
    fs::remove(home + "/vcpbridge/" + cache::entry_name(edid));
    unsigned n = cache::kMaxEntries + 5;
    time_t base = time(nullptr) - 10 * n;
    for (unsigned i = 0; i < n; ++i) {
        ASSERT_TRUE(cache::remember(edid_of(100 + i), kText));
        std::string path = home + "/vcpbridge/" + cache::entry_name(edid_of(100 + i));
        struct timespec times[2] = {{base + i, 0}, {base + i, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    EXPECT_EQ(files().size(), cache::kMaxEntries);
    for (unsigned i = 0; i < n; ++i)
        EXPECT_EQ(cache::find(edid_of(100 + i)).has_value(), i >= n - cache::kMaxEntries) << i;

    setenv("VCPB_CAPABILITIES_CACHE", "off", 1);
    EXPECT_EQ(cache::find(edid_of(100 + n - 1)), std::nullopt);
    EXPECT_FALSE(cache::remember(edid, kText));
}

// Processes writing the entry of one monitor at once, each its own
// string, while another reads it: every reading is one whole string, and
// one whole entry is left, with no temporary file.
TEST_F(CacheEntries, WritersAtOnceLeaveOneWholeEntry) {
    auto edid = edid_of(9);
    std::set<std::string> written;
    for (int w = 0; w < 4; ++w) written.insert(kText + std::string(static_cast<std::size_t>(w) * 300, 'a' + w));
    std::vector<pid_t> writers;
    for (auto &text : written) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < 200; ++i)
                if (!cache::remember(edid, text)) _exit(1);
            _exit(0);
        }
        writers.push_back(pid);
    }
    std::vector<int> status(writers.size(), -1);
    unsigned found = 0;
    for (std::size_t left = writers.size(); left;) {
        for (std::size_t i = 0; i < writers.size(); ++i) {
            int st = 0;
            if (status[i] == -1 && waitpid(writers[i], &st, WNOHANG) == writers[i]) {
                status[i] = st;
                --left;
            }
        }
        if (auto text = cache::find(edid)) {
            ++found;
            EXPECT_EQ(written.count(*text), 1u) << "a reading of " << text->size() << " bytes";
        }
    }
    for (int st : status) EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_GT(found, 0u);
    ASSERT_TRUE(cache::find(edid));
    EXPECT_EQ(written.count(*cache::find(edid)), 1u);
    EXPECT_EQ(files(), std::vector<std::string>{cache::entry_name(edid)});
}

// XDG_CACHE_HOME in a shared place, where another user made it a link (or
// a folder) first: the cache's folder is not made through it, and the
// entries go nowhere rather than where that user chose. A link of the
// user's own is followed as before.
TEST_F(CacheEntries, NoFolderIsMadeThroughAnotherUsersLink) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's link needs root to stage";
    const uid_t other = 65534;
    std::string target = home + "/chosen-by-them";
    fs::create_directory(target);
    chmod(target.c_str(), 0777);
    ASSERT_EQ(chown(target.c_str(), other, other), 0);
    std::string planted = home + "/shared-cache";
    fs::create_directory_symlink(target, planted);
    ASSERT_EQ(lchown(planted.c_str(), other, other), 0);
    setenv("XDG_CACHE_HOME", planted.c_str(), 1);
    EXPECT_FALSE(cache::remember(edid_of(3), kText));
    EXPECT_EQ(cache::folder(true), "");
    EXPECT_FALSE(fs::exists(target + "/vcpbridge"));
    // Their folder itself, not a link: the same.
    setenv("XDG_CACHE_HOME", target.c_str(), 1);
    EXPECT_FALSE(cache::remember(edid_of(3), kText));
    EXPECT_FALSE(fs::exists(target + "/vcpbridge"));

    std::string own = home + "/own-cache";
    fs::create_directory(own);
    std::string own_link = home + "/own-link";
    fs::create_directory_symlink(own, own_link);
    setenv("XDG_CACHE_HOME", own_link.c_str(), 1);
    EXPECT_TRUE(cache::remember(edid_of(3), kText));
    EXPECT_EQ(cache::find(edid_of(3)), kText);
    EXPECT_TRUE(fs::exists(own + "/vcpbridge/" + cache::entry_name(edid_of(3))));
}
