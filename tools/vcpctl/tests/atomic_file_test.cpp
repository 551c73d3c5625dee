// The one way the tools replace a file (files/atomic_file.h), on its own:
// what the new file's permission bits are, and that a write that cannot be
// made changes nothing. What it keeps out (a planted link or file) is shown
// end to end by dump's test in tests/linux/vcpctl_settings_test.cpp.
#include "files/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

// The bits of the file it replaces are kept (else those of a new file, or
// the user's alone when private), and a write that cannot be made leaves
// the target as it was and nothing behind.
TEST(ReplaceFile, KeepsTheTargetsModeAndOnFailureLeavesEverythingAsItWas) {
    namespace fs = std::filesystem;
    char name[] = "/tmp/vcpb-replace-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    const std::string folder = name;
    auto mode_of = [](const std::string &path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    mode_t mask = umask(022);
    struct Case {
        const char *what;
        std::string before;  // "": no file yet
        mode_t before_mode;
        bool private_to_user;
        mode_t after_mode;
    } cases[] = {
        {"a new file", "", 0, false, 0644},
        {"a new private file", "", 0, true, 0600},
        {"a file of the user's", "old\n", 0640, false, 0640},
        {"a private file of the user's", "old\n", 0600, false, 0600},
        {"a file of the user's that others read, written private", "old\n", 0644, true, 0600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = folder + "/file";
        if (!c.before.empty()) {
            write_text(path, c.before);
            chmod(path.c_str(), c.before_mode);
        }
        std::string why;
        vcpctl::ReplaceOptions options;
        options.private_to_user = c.private_to_user;
        ASSERT_TRUE(vcpctl::replace_file(path, "new\n", &why, options)) << why;
        EXPECT_EQ(read_text(path), "new\n");
        EXPECT_EQ(mode_of(path), c.after_mode);
        fs::remove(path);
    }
    umask(mask);
    // A folder in the way, or a folder that is not there: nothing written.
    fs::create_directory(folder + "/taken");
    std::string why;
    EXPECT_FALSE(vcpctl::replace_file(folder + "/taken", "x", &why));
    EXPECT_NE(why.find("cannot write " + folder + "/taken: a folder"), std::string::npos) << why;
    EXPECT_FALSE(vcpctl::replace_file(folder + "/missing/file", "x", &why));
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
    // The target is not writable in place: refused, kept, nothing left.
    write_text(folder + "/kept", "old\n");
    chmod(folder.c_str(), 0500);
    if (access(folder.c_str(), W_OK) != 0) {
        EXPECT_FALSE(vcpctl::replace_file(folder + "/kept", "new\n", &why));
        EXPECT_EQ(read_text(folder + "/kept"), "old\n");
    }
    chmod(folder.c_str(), 0700);
    std::vector<std::string> names;
    for (auto &e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    EXPECT_THAT(names, testing::UnorderedElementsAre("taken", "kept"));
    fs::remove_all(folder);
}
