// The folder of the hold files is the user's own: one that another user or
// a link could have put in its place is passed over, and that is said.
// (Another user's folder in /tmp, and the fallback: vcpctl_test.cpp.)
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/linux/ddc/channel.h"

namespace fs = std::filesystem;
namespace os = vcpb::platform::linux_os;

TEST(HoldFolder, IsPrivateToTheUser) {
    char scratch[] = "/tmp/vcpb-hold-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    std::string runtime = scratch;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    EXPECT_EQ(os::hold_folder(), runtime + "/vcpbridge");
    struct stat st {};
    ASSERT_EQ(stat((runtime + "/vcpbridge").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    EXPECT_EQ(os::choose_hold_folder().note(), "");

    // Open to others, or a link elsewhere: not used, and said.
    chmod((runtime + "/vcpbridge").c_str(), 0777);
    EXPECT_NE(os::hold_folder(), runtime + "/vcpbridge");
    EXPECT_NE(os::choose_hold_folder().note().find(runtime + "/vcpbridge is open to other users (mode 0777)"),
              std::string::npos)
        << os::choose_hold_folder().note();
    fs::remove(runtime + "/vcpbridge");
    fs::create_directory(runtime + "/elsewhere");
    chmod((runtime + "/elsewhere").c_str(), 0700);
    fs::create_directory_symlink(runtime + "/elsewhere", runtime + "/vcpbridge");
    EXPECT_NE(os::hold_folder(), runtime + "/vcpbridge");

    fs::remove_all(runtime);
}
