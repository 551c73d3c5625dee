// The settings file on disk, under Wine: read only within its limits, and
// written whole or not at all.
#include <gtest/gtest.h>

#include <string>

#include "policy/settings.h"
#include "system.h"

namespace tray {
namespace {

// Gives each test a folder name of its own under the temporary path, made from the process id and
// the tick count. SetUp only forms the names and creates nothing, so the first
// write_settings_file() call has to make both folders.
class SettingsOnDisk : public ::testing::Test {
   protected:
    void SetUp() override {
        wchar_t base[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, base);
        // GetTempPathW ends its path with a backslash, so none is added here.
        folder_ = std::wstring(base) + L"tray-settings-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(GetTickCount64());
        path_ = folder_ + L"\\vcpbridge\\tray.json";
    }
    void TearDown() override {
        // Everything the test made, and nothing else may be left.
        WIN32_FIND_DATAW found;
        // Cleared from the inside out, because RemoveDirectoryW removes only empty folders.
        std::wstring inner = folder_ + L"\\vcpbridge";
        HANDLE h = FindFirstFileW((inner + L"\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                // One test puts a folder beside the settings file, and DeleteFileW does not remove
                // folders.
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW((inner + L"\\" + name).c_str());
                else DeleteFileW((inner + L"\\" + name).c_str());
            } while (FindNextFileW(h, &found));
            // An open search handle keeps the folder in use, so it is closed before the folder is
            // removed.
            FindClose(h);
        }
        RemoveDirectoryW(inner.c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    // The names in the settings folder.
    std::vector<std::wstring> names() const {
        // Stays empty when the folder does not exist.
        std::vector<std::wstring> out;
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((folder_ + L"\\vcpbridge\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) return out;
        do {
            std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") out.push_back(name);
        } while (FindNextFileW(h, &found));
        FindClose(h);
        return out;
    }
    std::wstring folder_, path_;
};

TEST_F(SettingsOnDisk, AWriteMakesTheFolderReplacesTheFileWholeAndLeavesNoTemporaryBehind) {
    std::string error;
    // The error text tells an absent file from one that cannot be read: both give no value, but
    // only the second gives a reason.
    EXPECT_FALSE(read_settings_file(path_, error));
    EXPECT_EQ(error, "") << "no file is no error: the defaults are in force";

    ASSERT_TRUE(write_settings_file(path_, "{\"link\": true}\n", error)) << error;
    std::string text = settings_text(Settings{});
    // This write meets an existing file, and comparing the whole text below shows that nothing of
    // the first is left.
    ASSERT_TRUE(write_settings_file(path_, text, error)) << error;
    auto read = read_settings_file(path_, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(*read, text);
    EXPECT_EQ(names(), std::vector<std::wstring>{L"tray.json"});
}

TEST_F(SettingsOnDisk, AWriteThatCannotReplaceTheFileLeavesItAsItWas) {
    std::string error;
    ASSERT_TRUE(write_settings_file(path_, "{}\n", error)) << error;
    // Held open without sharing delete: the move over it fails.
    HANDLE held = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(write_settings_file(path_, "{\"link\": true}\n", error));
    EXPECT_NE(error.find("cannot replace the settings file"), std::string::npos) << error;
    // Closed before TearDown, whose DeleteFileW would fail on a file held without delete sharing.
    CloseHandle(held);
    EXPECT_EQ(read_settings_file(path_, error).value_or("?"), "{}\n");
    EXPECT_EQ(names(), std::vector<std::wstring>{L"tray.json"}) << "the temporary is gone";
}

TEST_F(SettingsOnDisk, OnlyARegularFileWithinTheSizeIsRead) {
    std::string error;
    // A file of exactly the limit is still read and one byte more is refused. The writer does not
    // check the size, which lets the test make both.
    ASSERT_TRUE(write_settings_file(path_, std::string(kLargestSettingsFile, ' '), error)) << error;
    EXPECT_TRUE(read_settings_file(path_, error)) << error;
    ASSERT_TRUE(write_settings_file(path_, std::string(kLargestSettingsFile + 1, ' '), error)) << error;
    EXPECT_FALSE(read_settings_file(path_, error));
    EXPECT_NE(error.find("larger than the 256 KiB"), std::string::npos) << error;

    std::wstring folder = folder_ + L"\\vcpbridge\\folder.json";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_FALSE(read_settings_file(folder, error));
    EXPECT_EQ(error, "the settings file is not a regular file");
    // NUL opens like a file but is a device, so being able to open a path is not enough.
    EXPECT_FALSE(read_settings_file(L"NUL", error));
    EXPECT_EQ(error, "the settings file is not a regular file");
}

}  // namespace
}  // namespace tray
