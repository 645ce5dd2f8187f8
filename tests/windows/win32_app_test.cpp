/*
 * Runs the whole application as separate driver processes and watches it through its window and
 * the files it writes. The first process reports its arguments in a ".ready" file and stays hidden
 * until a second start reaches it; it then records its window's state and ends with a status of
 * its own. The window checks must come before the second start, because that start sets off the
 * first one's exit.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "process.hpp"
#include "shell/win32/installer_start.hpp"
#include "shell/win32/text.hpp"

namespace murra::shell::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Process;

std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// EnumWindows passes a single LPARAM to its callback, so the process sought and the window found
// travel together.
struct Found {
  DWORD process;
  HWND window = nullptr;
};

// Looks through the top-level windows, hidden ones included, for one with the application's class
// that belongs to the given process. Another running copy is therefore not mistaken for it; null
// means no match.
HWND main_window_of(DWORD process) {
  Found found{process};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* found = reinterpret_cast<Found*>(data);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == found->process && std::wstring(name) == L"com.murraworks.desktop.window") {
          found->window = window;
          // Returning FALSE stops the enumeration at the first match.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.window;
}

TEST(Win32App, ASecondStartBringsTheFirstsHiddenWindowForwardThenExitEndsTheLoopWithItsStatus) {
  const fs::path driver = testing::beside_this_test(L"app_driver.exe");
  const fs::path folder = *temp_dir() / (L"murra-app-" + std::to_wstring(GetCurrentProcessId()));
  fs::create_directories(folder);
  const fs::path record = folder / L"record";

  Process first(driver, L"\"" + record.wstring() + L"\" \"caf\u00e9 --x\"");
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(testing::wait_for_file(record.wstring() + L".ready", 20s));
  auto args = read_lines(record.wstring() + L".ready");
  // The program path, the record path and one quoted argument: its space must not split it, and
  // its é arrives as the UTF-8 bytes c3 a9.
  ASSERT_EQ(args.size(), 3u);
  EXPECT_TRUE(args[0].ends_with("app_driver.exe"));
  EXPECT_EQ(args[2], "caf\xc3\xa9 --x");

  HWND window = main_window_of(first.id());
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  // The close button only hides the window: the program lives on.
  SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
  // Had the close message destroyed the window, the handle would no longer be valid.
  EXPECT_TRUE(IsWindow(window));

  Process second(driver, L"\"" + (folder / L"unused").wstring() + L"\" --hidden");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(20s), std::optional<DWORD>(0));
  // This file would exist if the second process had run as a first one.
  EXPECT_FALSE(fs::exists(folder / L"unused.ready"));

  // The first ends with 3, not 0, so its own status is told apart from the plain success of a
  // handed-over start.
  EXPECT_EQ(first.wait(20s), std::optional<DWORD>(3));
  EXPECT_EQ(read_lines(record), (std::vector<std::string>{"visible 1", "focused 1"}));
  EXPECT_TRUE(fs::exists(record.wstring() + L".exit"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace murra::shell::win32
