#include "shell/win32/installer_start.hpp"

// windows.h comes first: the other Win32 headers rely on it.
#include <windows.h>

#include <gtest/gtest.h>
#include <msi.h>
#include <shellapi.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <span>
#include <thread>

#include "process.hpp"
#include "shell/installer_args.hpp"
#include "shell/win32/text.hpp"

namespace murra::shell::win32 {
namespace {

namespace fs = std::filesystem;

using testing::beside_this_test;

// The recorder writes its command line once it has run; the start itself does not wait for it.
std::optional<std::wstring> wait_for_command_line(const fs::path& folder) {
  const fs::path file = folder / L"command-line.txt";
  testing::wait_for_file(file, std::chrono::seconds(30));
  std::ifstream in(file, std::ios::binary);
  // Still no file after the wait of 30 s: the caller's comparison then fails against nullopt.
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two bytes make one UTF-16 character, so 20 bytes give 10; an odd last byte would be dropped.
  // Copying into a wstring avoids reading the char buffer through a wchar_t pointer.
  std::wstring text(bytes.size() / 2, L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

// Gives the tests a fresh folder holding a copy of the recorder under an installer's name. The
// process id in the folder's name keeps test programs that run at the same time apart.
class InstallerStart : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = temp_dir();
    ASSERT_TRUE(temp);
    // Spaces and a letter outside ASCII, as in a user's own temporary folder.
    folder_ = *temp / (L"Murra-0.1.8-updater-Zo\u00eb " + std::to_wstring(GetCurrentProcessId()));
    // Process ids are used again, so an earlier run may have left this folder. The copy below does
    // not overwrite and would throw on an installer already there.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    installer_ = folder_ / L"Murra-0.1.8-installer.exe";
    fs::copy_file(beside_this_test(L"record_command_line.exe"), installer_);
  }
  void TearDown() override {
    // The recorder may still be ending and hold its file; a failed removal must not throw out of
    // the tear-down.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
  fs::path installer_;
};

TEST_F(InstallerStart, TheInstallerGetsTheArgumentsAsGiven) {
  // The comparison is made on the raw command line, so quotes or backslashes changed on the way
  // would show. In the third case the directory ends in two backslashes before its closing quote:
  // they stand for one, and the quote still closes the argument.
  const std::string cases[] = {
      "/P /UPDATE /R /ARGS --hidden",
      "/P /UPDATE",
      "/S /UPDATE /R /ARGS \"two words\" \"C:\\dir with space\\\\\" \"say \\\"hi\\\"\"",
      "/P /UPDATE /R /ARGS --name=Zo\u00eb",
  };
  for (const std::string& arguments : cases) {
    SCOPED_TRACE(arguments);
    // Without this the wait would find the record of the case before and compare the wrong
    // arguments.
    fs::remove(folder_ / L"command-line.txt");
    auto started = open_installer(installer_, arguments);
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_EQ(wait_for_command_line(folder_),
              L"\"" + installer_.wstring() + L"\" " + widen(arguments));
  }
}

TEST_F(InstallerStart, AMissingInstallerFailsWithTheSystemsText) {
  // The folder exists and holds 0.1.8, so just the file is missing. That is what makes the
  // expected text "file not found" and not "path not found".
  auto started = open_installer(folder_ / L"Murra-0.1.9-installer.exe", "/P /UPDATE");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text, system_error_text(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(started.error().text.empty());
}

TEST(ShellExecuteErrorText, EachFailureResultHasItsText) {
  // ShellExecuteW reports success with results above 32, so 32 is the last failure. 1, 4 and 25
  // are codes without a text of their own and fall through to the one that gives the number.
  const std::pair<std::intptr_t, std::string> cases[] = {
      {0, "the system is out of memory or resources"},
      {2, system_error_text(ERROR_FILE_NOT_FOUND)},
      {3, system_error_text(ERROR_PATH_NOT_FOUND)},
      {5, system_error_text(ERROR_ACCESS_DENIED)},
      {8, system_error_text(ERROR_NOT_ENOUGH_MEMORY)},
      {11, system_error_text(ERROR_BAD_FORMAT)},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {29, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {1, "ShellExecuteW failed with code 1"},
      {4, "ShellExecuteW failed with code 4"},
      {25, "ShellExecuteW failed with code 25"},
  };
  for (const auto& [result, text] : cases) {
    EXPECT_EQ(shell_execute_error_text(result), text) << result;
  }
  // The operating system's texts are real sentences, not the number again.
  EXPECT_NE(system_error_text(ERROR_FILE_NOT_FOUND), system_error_text(ERROR_PATH_NOT_FOUND));
}

TEST(TempDir, FollowsTheUsersTemporaryFolderSetting) {
  wchar_t saved[MAX_PATH] = L"";
  // Remembers whether TMP was set at all, because restoring an unset variable means deleting it,
  // not giving it an empty value.
  const bool had_tmp = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH) > 0;
  auto original = temp_dir();
  ASSERT_TRUE(original);
  EXPECT_TRUE(fs::is_directory(*original)) << original->string();

  const fs::path custom = *original / L"murra temp \u00e9";
  fs::create_directories(custom);
  SetEnvironmentVariableW(L"TMP", custom.c_str());
  auto followed = temp_dir();
  // The setting and the folder are put back before the checks: a failed ASSERT leaves the test at
  // once, and later tests in this process would inherit the changed TMP. A null value deletes the
  // variable.
  SetEnvironmentVariableW(L"TMP", had_tmp ? saved : nullptr);
  fs::remove_all(custom);
  ASSERT_TRUE(followed);
  // Compares just as many characters as the custom path has, so a separator at the end of the
  // answer makes no difference.
  EXPECT_EQ(fs::path(*followed).lexically_normal().wstring().substr(0, custom.wstring().size()),
            custom.wstring());
}

// The package path goes through msiexec from the system folder, as a Windows Installer update does.
TEST(InstallerStartMsi, MsiexecGetsThePackageAndItsProperties) {
  const fs::path package = beside_this_test(L"record_properties.msi");
  wchar_t system_root[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"SYSTEMROOT", system_root, MAX_PATH), 0u);
  const fs::path msiexec = fs::path(system_root) / L"System32" / L"msiexec.exe";
  constexpr wchar_t kRecord[] = L"Software\\MurraTests\\MsiRecorder";
  // Values left by an earlier run would end the polling below at once and pass for this
  // installation's.
  RegDeleteTreeW(HKEY_CURRENT_USER, kRecord);

  // The package path is quoted because it may hold spaces. The quotes around the LAUNCHAPPARGS
  // value keep its two arguments together as one property.
  const std::string arguments = "/i \"" + narrow(package.wstring()) +
                                "\" /passive /promptrestart AUTOLAUNCHAPP=True "
                                "LAUNCHAPPARGS=\"--hidden --page=/calls\"";
  auto started = open_installer(msiexec, arguments);
  ASSERT_TRUE(started) << started.error().text;

  wchar_t value[256];
  DWORD size = sizeof value;
  LSTATUS status = ERROR_FILE_NOT_FOUND;
  // Starts from "not found" so that the loop is entered, then asks every 100 ms for up to about 30
  // s.
  for (int i = 0; i < 300 && status != ERROR_SUCCESS; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // RegGetValueW overwrites size with the length it found, so the buffer's full size has to be
    // set again before another call.
    size = sizeof value;
    status = RegGetValueW(HKEY_CURRENT_USER, kRecord, L"LaunchAppArgs", RRF_RT_REG_SZ, nullptr,
                          value, &size);
  }
  ASSERT_EQ(status, ERROR_SUCCESS) << "the package was not installed";
  EXPECT_EQ(std::wstring(value), L"--hidden --page=/calls");
  size = sizeof value;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kRecord, L"AutoLaunchApp", RRF_RT_REG_SZ, nullptr,
                         value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(value), L"True");
}

// The arguments for a restart as the program reads them from the command line that the
// package's launch action starts: CommandLineToArgvW, as Murra splits its own.
std::vector<std::wstring> program_arguments(const std::wstring& launch_args) {
  const std::wstring command_line = L"\"C:\\Murra\\Murra.exe\" " + launch_args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(command_line.c_str(), &count);
  std::vector<std::wstring> args;
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return args;
}

// Every argument arrives as it was given through both parses: the installer's of the property
// text (where a quote inside a quoted value is written twice) and the program's of its command
// line. Wine's msiexec.exe drops every quote of its command line before the installer sees it,
// so the property text goes to the installer as msiexec hands it on, through MsiInstallProductW.
TEST(InstallerStartMsi, EveryProgramArgumentArrivesAsItWasGiven) {
  const fs::path package = beside_this_test(L"record_properties.msi");
  constexpr wchar_t kRecord[] = L"Software\\MurraTests\\MsiRecorder";
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  // A recorder left installed by an earlier run would make this a maintenance run.
  MsiInstallProductW(package.c_str(), L"REMOVE=ALL");
  RegDeleteTreeW(HKEY_CURRENT_USER, kRecord);

  const std::vector<std::string> args = {
      "--hidden",
      "--page=/calls",
      "",
      "a b",
      "a\tb",
      R"(C:\dir\)",
      R"(C:\My Dir\)",
      R"(C:\My Dir\\)",
      R"(C:\My Dir\x)",
      R"(say "hi")",
      R"(a"b)",
      R"(a"b c)",
      R"(a\"b c)",
      R"(a\\"b c\)",
      "-key=a value",
      R"(-key=C:\My Dir\)",
      "key=a value",
      "Zo\u00eb",
  };
  // The properties, as msi_arguments writes them after msiexec's own switches.
  const auto all = msi_arguments("M.msi", InstallMode::quiet, true, args, {});
  const std::string properties = join_arguments(std::span(all).subspan(4));
  ASSERT_TRUE(properties.starts_with("AUTOLAUNCHAPP=True LAUNCHAPPARGS=")) << properties;
  ASSERT_EQ(MsiInstallProductW(package.c_str(), widen(properties).c_str()),
            static_cast<UINT>(ERROR_SUCCESS));

  wchar_t value[1024];
  DWORD size = sizeof value;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kRecord, L"LaunchAppArgs", RRF_RT_REG_SZ, nullptr,
                         value, &size),
            ERROR_SUCCESS);
  const auto arrived = program_arguments(value);
  EXPECT_EQ(arrived.size(), args.size()) << narrow(value);
  for (size_t i = 0; i < std::min(arrived.size(), args.size()); ++i) {
    EXPECT_EQ(narrow(arrived[i]), args[i]) << "the installer passed on: " << narrow(value);
  }
  MsiInstallProductW(package.c_str(), L"REMOVE=ALL");
}

}  // namespace
}  // namespace murra::shell::win32
