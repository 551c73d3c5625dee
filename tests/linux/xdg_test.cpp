// The XDG folders as every part of the backend and vcpctl reads them: the
// runtime folder only when absolute, the user's own and private; the base
// folders only from absolute values; and a folder of ours made only where
// no other user can have put a link or a folder in the way. The cases of
// another user run as root, with nobody's uid on what that user would own.
#include "platform/linux/os/xdg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace xdg = vcpb::platform::linux_os::xdg;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// The variables of one case, put back as they were afterwards.
class Variables {
   public:
    explicit Variables(std::vector<const char *> names) {
        for (const char *n : names) {
            const char *v = getenv(n);
            saved_.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
        }
    }
    ~Variables() {
        for (auto &[name, value] : saved_) {
            if (value) setenv(name, value->c_str(), 1);
            else unsetenv(name);
        }
    }
    static void put(const char *name, const char *value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }

   private:
    std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

class Xdg : public testing::Test {
   protected:
    void SetUp() override {
        char name[] = "/tmp/vcpb-xdg-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        scratch = name;
        chmod(scratch.c_str(), 0755);  // for cases that look through it as another user would
    }
    void TearDown() override { fs::remove_all(scratch); }
    // A folder in the scratch with this mode, owned by uid.
    std::string folder(const std::string &name, mode_t mode, uid_t uid) {
        std::string path = scratch + "/" + name;
        fs::create_directories(path);
        chmod(path.c_str(), mode);
        EXPECT_EQ(lchown(path.c_str(), uid, uid), 0);
        return path;
    }
    std::string link(const std::string &name, const std::string &to, uid_t uid) {
        std::string path = scratch + "/" + name;
        fs::create_directory_symlink(to, path);
        EXPECT_EQ(lchown(path.c_str(), uid, uid), 0);
        return path;
    }
    std::string touch(const std::string &name) {
        std::string path = scratch + "/" + name;
        std::ofstream{path};
        return path;
    }
    bool as_root() const { return geteuid() == 0; }
    std::string scratch;
};

}  // namespace

TEST_F(Xdg, TheRuntimeFolderCountsOnlyWhenAbsoluteOwnAndPrivate) {
    if (!as_root()) GTEST_SKIP() << "another user's folder needs root to stage";
    Variables keep({"XDG_RUNTIME_DIR"});
    std::string own = folder("own", 0700, 0);
    std::string relative = fs::relative(own, fs::current_path()).string();
    std::string file = touch("file");
    struct Case {
        const char *what;
        std::optional<std::string> value;
        std::string expected;  // empty: none
    } cases[] = {
        {"unset", std::nullopt, ""},
        {"empty", "", ""},
        {"the user's private folder", own, own},
        {"the same with a trailing slash", own + "/", own},
        {"relative, though it names the same folder", relative, ""},
        {"open to others", folder("open", 0755, 0), ""},
        {"open to its group", folder("group", 0770, 0), ""},
        {"another user's private folder", folder("other", 0700, kOtherUser), ""},
        {"a link to the user's private folder", link("link", own, 0), ""},
        {"a file", file, ""},
        {"missing", scratch + "/missing", ""},
    };
    for (const Case &c : cases) {
        Variables::put("XDG_RUNTIME_DIR", c.value ? c.value->c_str() : nullptr);
        std::string problem;
        EXPECT_EQ(xdg::runtime_folder(&problem), c.expected) << c.what;
        EXPECT_EQ(problem.empty(), !c.expected.empty()) << c.what << ": " << problem;
    }
}

TEST_F(Xdg, BaseFoldersTakeOnlyAbsoluteValuesElseTheirPlaceUnderHome) {
    Variables keep({"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"});
    struct Folder {
        const char *variable;
        std::string (*read)();
        const char *under_home;
    } folders[] = {
        {"XDG_CACHE_HOME", xdg::cache_home, "/home/u/.cache"},
        {"XDG_CONFIG_HOME", xdg::config_home, "/home/u/.config"},
        {"XDG_DATA_HOME", xdg::data_home, "/home/u/.local/share"},
        {"XDG_STATE_HOME", xdg::state_home, "/home/u/.local/state"},
    };
    struct Case {
        const char *home;   // null: unset
        const char *value;  // null: unset
        const char *expected_or_null;  // null: the place under home
    } cases[] = {
        {"/home/u", "/elsewhere/x", "/elsewhere/x"},
        {"/home/u", "/elsewhere/x//", "/elsewhere/x"},
        {"/home/u", nullptr, nullptr},
        {"/home/u", "", nullptr},
        {"/home/u", "relative/x", nullptr},
        {"/home/u/", nullptr, nullptr},
        {"relative-home", nullptr, ""},
        {nullptr, nullptr, ""},
        {nullptr, "/elsewhere/x", "/elsewhere/x"},
    };
    for (const Folder &f : folders)
        for (const Case &c : cases) {
            Variables::put("HOME", c.home);
            Variables::put(f.variable, c.value);
            std::string expected = c.expected_or_null ? c.expected_or_null : f.under_home;
            EXPECT_EQ(f.read(), expected) << f.variable << "=" << (c.value ? c.value : "(unset)")
                                          << " HOME=" << (c.home ? c.home : "(unset)");
        }
}

TEST_F(Xdg, FolderListsKeepTheirAbsoluteEntriesInOrderElseTheDefaults) {
    Variables keep({"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"});
    using List = std::vector<std::string>;
    const List data_defaults{"/usr/local/share", "/usr/share"};
    struct Case {
        const char *value;
        List data, config;
    } cases[] = {
        {nullptr, data_defaults, {"/etc/xdg"}},
        {"", data_defaults, {"/etc/xdg"}},
        {"/b:/a/", {"/b", "/a"}, {"/b", "/a"}},
        {"relative:/a::", {"/a"}, {"/a"}},
        {"relative", data_defaults, {"/etc/xdg"}},
    };
    for (const Case &c : cases) {
        Variables::put("XDG_DATA_DIRS", c.value);
        Variables::put("XDG_CONFIG_DIRS", c.value);
        EXPECT_EQ(xdg::data_dirs(), c.data) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(xdg::config_dirs(), c.config) << (c.value ? c.value : "(unset)");
    }
}

// Where another user could have put a link or a folder (a base in a shared
// place), nothing is made through it, and a folder that is not private is
// never taken.
TEST_F(Xdg, AFolderOfOursIsMadeOnlyWhereNoOtherUserCanHavePutSomethingInTheWay) {
    if (!as_root()) GTEST_SKIP() << "another user's links and folders need root to stage";
    std::string target = folder("target", 0755, kOtherUser);  // where another user's link would send us
    struct Case {
        const char *what;
        std::function<std::string()> base;  // made for the case
        bool create;
        bool taken;
    } cases[] = {
        {"the user's folder", [&] { return folder("mine", 0755, 0); }, true, true},
        {"a missing base, made in its folder", [&] { return folder("parent", 0755, 0) + "/cache"; }, true, true},
        {"a missing base two levels down", [&] { return scratch + "/new/cache"; }, true, false},
        {"root's folder", [&] { return folder("roots", 0755, 0); }, true, true},
        {"a link of the user's to a folder of the user's", [&] { return link("own-link", folder("own-target", 0755, 0), 0); },
         true, true},
        {"another user's link", [&] { return link("planted", target, kOtherUser); }, true, false},
        {"the user's link to another user's folder", [&] { return link("to-other", target, 0); }, true, false},
        {"another user's folder", [&] { return folder("theirs", 0777, kOtherUser); }, true, false},
        {"a file", [&] { return touch("plain"); }, true, false},
        {"relative", [] { return std::string("relative/cache"); }, true, false},
        {"the user's folder, not made when not asked", [&] { return folder("asked", 0755, 0); }, false, false},
    };
    for (const Case &c : cases) {
        std::string base = c.base();
        std::string problem;
        std::string made = xdg::private_folder_in(base, "vcpbridge", c.create, &problem);
        EXPECT_EQ(!made.empty(), c.taken) << c.what << ": " << problem;
        EXPECT_EQ(problem.empty(), c.taken) << c.what;
        if (c.taken) {
            struct stat st {};
            ASSERT_EQ(lstat(made.c_str(), &st), 0) << c.what;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
            EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
            EXPECT_EQ(st.st_uid, geteuid()) << c.what;
        }
    }
    EXPECT_FALSE(fs::exists(target + "/vcpbridge")) << "made through another user's link";
    EXPECT_FALSE(fs::exists(scratch + "/theirs/vcpbridge"));

    // A folder of that name already there that is not private, or a link:
    // refused, whoever made it.
    std::string base = folder("base", 0755, 0);
    fs::create_directory(base + "/vcpbridge");
    chmod((base + "/vcpbridge").c_str(), 0755);
    EXPECT_EQ(xdg::private_folder_in(base, "vcpbridge", true), "");
    fs::remove(base + "/vcpbridge");
    fs::create_directory_symlink(folder("private", 0700, 0), base + "/vcpbridge");
    EXPECT_EQ(xdg::private_folder_in(base, "vcpbridge", true), "");
    fs::remove(base + "/vcpbridge");
    fs::create_directory(base + "/vcpbridge");
    chmod((base + "/vcpbridge").c_str(), 0700);
    lchown((base + "/vcpbridge").c_str(), kOtherUser, kOtherUser);
    EXPECT_EQ(xdg::private_folder_in(base, "vcpbridge", true), "");
    // One name, never a path.
    for (const char *name : {"", ".", "..", "a/b"}) EXPECT_EQ(xdg::private_folder_in(base, name, true), "") << name;
}
