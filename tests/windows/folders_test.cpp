#include "shell/win32/folders.hpp"

// windows.h comes first: the other Win32 headers rely on it.
#include <windows.h>

#include <gtest/gtest.h>

namespace murra::shell::win32 {
namespace {

namespace fs = std::filesystem;

TEST(AppDataDir, IsTheIdentifierInsideTheUsersRoamingFolder) {
  // An identifier of the test's own: the whole-program tests running beside it make the real one.
  auto folder = app_data_dir("com.murraworks.tests.folders");
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_EQ(folder->filename(), L"com.murraworks.tests.folders");
  EXPECT_TRUE(folder->is_absolute());
  // Roaming, not local: the folder that follows the user from machine to machine.
  EXPECT_EQ(folder->parent_path().filename(), L"Roaming");
  EXPECT_EQ(folder->parent_path().parent_path().filename(), L"AppData");
  EXPECT_TRUE(fs::is_directory(folder->parent_path()));
  EXPECT_FALSE(fs::exists(*folder)) << "finding the folder does not create it";
}

}  // namespace
}  // namespace murra::shell::win32
