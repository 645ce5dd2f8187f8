// The updater's whole installation step on Windows: the signed package checked again, written to
// a fresh folder of the temporary folder and started with the arguments the exit planned.
#include <windows.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "process.hpp"
#include "shell/installer_folder.hpp"
#include "shell/win32/installer_start.hpp"
#include "shell/win32/installer_windows.hpp"
#include "shell/win32/text.hpp"
#include "update/install.hpp"

namespace murra {
namespace {

namespace fs = std::filesystem;

using shell::win32::testing::beside_this_test;

// A file that cannot be opened gives an empty vector, because the failed stream ends the iteration
// at once. recorded_command_line counts on this to report that nothing was recorded.
std::vector<std::uint8_t> read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The length libsodium gives includes the closing NUL: three bytes ask for 5 characters, of
  // which 4 are text. Without the cut the NUL would stay inside the signature or key handed to the
  // update.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A snapshot to compare before and after an installation, so that folders left by other runs are
// not taken for new ones. The version in the prefix has to match the update.version that the tests
// set.
std::set<fs::path> updater_folders() {
  std::set<fs::path> found;
  for (const auto& entry : fs::directory_iterator(*shell::win32::temp_dir())) {
    if (entry.path().filename().wstring().starts_with(L"Murra-0.1.8-updater-")) {
      found.insert(entry.path());
    }
  }
  return found;
}

// Polls because the started program writes its record in its own time: 300 rounds of 100 ms, so
// about 30 s. A file that never comes, or is empty, gives nullopt. The bytes are taken as UTF-16,
// two to a character.
std::optional<std::wstring> recorded_command_line(const fs::path& folder) {
  const fs::path file = folder / L"command-line.txt";
  for (int i = 0; i < 300 && !fs::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto bytes = read(file);
  if (bytes.empty()) return std::nullopt;
  std::wstring text(bytes.size() / 2, L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

// Thrown by the exit hook in place of ending the process, so that control unwinds out of
// install_package into the test's catch with the exit status.
struct Ended {
  int status;
};

TEST(InstallPackage, StartsTheSignedInstallerWithThePlannedArguments) {
  // sodium_init gives 0 the first time and 1 when it has already run; just a negative result is a
  // failure.
  ASSERT_EQ(sodium_init() >= 0, true);
  const auto package = read(beside_this_test(L"record_command_line.exe"));
  update::FoundUpdate update;
  update.version = "0.1.8";
  update.signature = base64(read(beside_this_test(L"record_command_line.exe.minisig")));
  update.pubkey = base64(read(beside_this_test(L"update-key.pub")));
  update.require_signed_version = true;
  update.program_args = {"--hidden"};
  // A restart asked from a start at login, then a quit from the tray.
  for (auto [relaunch, expected] :
       {std::pair{true, L"/P /UPDATE /R /ARGS --hidden"}, std::pair{false, L"/P /UPDATE"}}) {
    SCOPED_TRACE(relaunch);
    update.relaunch = relaunch;
    // Taken anew for both rounds, so the difference afterwards is the one folder this round made.
    const auto before = updater_folders();
    bool cleaned_up = false;
    shell::win32::WindowsInstaller windows("Murra", [](int status) { throw Ended{status}; });
    try {
      (void)update::install_package(update, package, windows, [&] { cleaned_up = true; });
      // A successful installation leaves through the exit hook, so coming back here, even with an
      // error, fails the test.
      FAIL() << "the installation returned";
    } catch (const Ended& ended) {
      EXPECT_EQ(ended.status, 0);
    }
    EXPECT_TRUE(cleaned_up);
    std::vector<fs::path> fresh;
    for (const auto& folder : updater_folders()) {
      if (!before.contains(folder)) fresh.push_back(folder);
    }
    // Has to stop the test: fresh[0] is used from here on.
    ASSERT_EQ(fresh.size(), 1u);
    const fs::path installer = fresh[0] / L"Murra-0.1.8-installer.exe";
    EXPECT_EQ(recorded_command_line(fresh[0]),
              L"\"" + installer.wstring() + L"\" " + std::wstring(expected));
    // The recorder may still be running from this folder. With the error code a failed removal
    // does not throw and leaves the result alone.
    std::error_code ignored;
    fs::remove_all(fresh[0], ignored);
  }
}

TEST(InstallPackage, RefusesBytesWhoseSignatureDoesNotMatch) {
  // One flipped bit in the last byte keeps the length and all earlier bytes as signed, so the
  // refusal has to come from the signature check.
  auto package = read(beside_this_test(L"record_command_line.exe"));
  package.back() ^= 1;
  update::FoundUpdate update;
  update.version = "0.1.8";
  update.signature = base64(read(beside_this_test(L"record_command_line.exe.minisig")));
  update.pubkey = base64(read(beside_this_test(L"update-key.pub")));
  const auto before = updater_folders();
  shell::win32::WindowsInstaller installer("Murra");
  auto installed = update::install_package(update, package, installer);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, "The signature verification failed");
  EXPECT_EQ(updater_folders(), before) << "nothing is written for a package that fails its check";
}

TEST(InstallerFolders, OneWhoseInstallerStillRunsStaysForALaterStart) {
  // Two bytes are enough, since this package is written and removed but not started.
  const std::vector<std::uint8_t> exe = {'M', 'Z'};
  shell::InstallRequest request;
  request.package = exe;
  request.version = "1";
  const auto temp = *shell::win32::temp_dir();
  auto written = shell::prepare_installer_folder(request, temp, std::nullopt, "MurraTests");
  ASSERT_TRUE(written) << written.error().text;
  {
    // Held as a running installer holds its own file.
    HANDLE held = CreateFileW(written->file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The handle shares reading but not deletion, so Windows refuses to delete the file while it
    // is open. The clean-up has to get past that without losing the file.
    shell::remove_installer_folders(temp, "MurraTests");
    EXPECT_TRUE(fs::exists(written->file));
    CloseHandle(held);
  }
  // The same call succeeds once the handle is closed, and takes the folder along with the file.
  shell::remove_installer_folders(temp, "MurraTests");
  EXPECT_FALSE(fs::exists(written->file.parent_path()));
}

}  // namespace
}  // namespace murra
