/*
 * Makes real shortcut files in a temporary folder and checks which of them give_shortcut_identity
 * changes. The shortcut to the running program gets the identity, one to another program is left
 * as it was, and a missing file is an error. COM has to be running on the test's thread for all of
 * this, so the fixture starts and ends it.
 */
#include "shell/win32/app_identity.hpp"

// windows.h comes first: the other Win32 headers rely on it.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include "shell/win32/com.hpp"
#include "shell/win32/folders.hpp"
#include "shell/win32/toast_activator.hpp"

namespace murra::shell::win32 {
namespace {

namespace fs = std::filesystem;

class ShortcutIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    folder =
        fs::temp_directory_path() / ("murra-shortcut-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder);
    // The running test program plays the part of the installed one.
    executable = *running_executable();
  }
  void TearDown() override {
    fs::remove_all(folder);
    CoUninitialize();
  }

  // Writes a shortcut to target under the fixture's folder. Both COM pointers are released on
  // return, before TearDown ends COM.
  fs::path make_shortcut(const std::wstring& name, const fs::path& target) {
    ComPtr<IShellLinkW> link;
    EXPECT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IShellLinkW, reinterpret_cast<void**>(&link.raw))));
    link->SetPath(target.c_str());
    ComPtr<IPersistFile> file;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.raw));
    fs::path path = folder / name;
    EXPECT_TRUE(SUCCEEDED(file->Save(path.c_str(), TRUE)));
    return path;
  }

  fs::path folder;
  fs::path executable;
};

// Wine keeps a shortcut's properties in memory only, so what the shortcut carries afterwards
// cannot be read back here; which shortcut is changed can.
TEST_F(ShortcutIdentity, OnlyTheShortcutToThisProgramIsGivenTheIdentity) {
  fs::path own = make_shortcut(L"Murra.lnk", executable);
  const CLSID& activator = toast_activator_clsid();
  auto given = give_shortcut_identity(own, executable, "com.murraworks.desktop", activator);
  ASSERT_TRUE(given) << given.error().text;
  // The namespace is needed because the fixture has the same name as the result type and would be
  // found first.
  EXPECT_EQ(*given, win32::ShortcutIdentity::given);

  // The target does not exist; the shortcut only has to name a different program.
  fs::path other = make_shortcut(L"Other.lnk", folder / L"other.exe");
  auto before = fs::last_write_time(other);
  given = give_shortcut_identity(other, executable, "com.murraworks.desktop", activator);
  ASSERT_TRUE(given) << given.error().text;
  EXPECT_EQ(*given, win32::ShortcutIdentity::other_program);
  // An unchanged write time shows that the file was not saved again, not even with the same
  // content.
  EXPECT_EQ(fs::last_write_time(other), before);

  auto missing = give_shortcut_identity(folder / L"missing.lnk", executable,
                                        "com.murraworks.desktop", activator);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with("cannot read the shortcut: "))
      << missing.error().text;
}

}  // namespace
}  // namespace murra::shell::win32
