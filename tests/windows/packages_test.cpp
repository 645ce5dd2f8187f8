// The product's installers, installed and started under Wine the way an update does it.
#ifdef MURRA_PACKAGE_VERSION

// windows.h comes first: the other Win32 headers rely on it.
#include <windows.h>

#include <gtest/gtest.h>
#include <msi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winternl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "shell/installer_args.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/folders.hpp"
#include "shell/win32/login_start_registry.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/toast_activator.hpp"

namespace murra::shell::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr wchar_t kInstanceClass[] = L"com.murraworks.desktop.single-instance";

fs::path package(const std::wstring& name) {
  return running_executable()->parent_path().parent_path() / L"packages" / name;
}

fs::path install_dir() {
  wchar_t* local = nullptr;
  SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
  fs::path dir = fs::path(local) / L"Murra";
  CoTaskMemFree(local);
  return dir;
}

// The Start-menu shortcut that carries the program's identity for toasts.
fs::path start_menu_shortcut() {
  return *programs_dir() / L"Murra.lnk";
}

// A shortcut read through its own interfaces; `link` stays empty where it cannot be loaded.
struct Shortcut {
  explicit Shortcut(const fs::path& path) {
    ComPtr<IShellLinkW> made;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&made.raw))) &&
        SUCCEEDED(made->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.raw))) &&
        SUCCEEDED(file->Load(path.c_str(), STGM_READWRITE))) {
      std::swap(link.raw, made.raw);
    }
  }
  ComPtr<IPersistFile> file;
  ComPtr<IShellLinkW> link;
};

bool set_shortcut_description(const fs::path& path, const wchar_t* text) {
  Shortcut shortcut(path);
  return shortcut.link && SUCCEEDED(shortcut.link->SetDescription(text)) &&
         SUCCEEDED(shortcut.file->Save(nullptr, TRUE));
}

std::wstring shortcut_description(const fs::path& path) {
  Shortcut shortcut(path);
  wchar_t text[256] = L"";
  if (shortcut.link) shortcut.link->GetDescription(text, 256);
  return text;
}

// Starts a command line and gives its process handle, or nullptr.
HANDLE start(std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return nullptr;
  }
  CloseHandle(info.hThread);
  return info.hProcess;
}

// Waits for a started process to end, closes its handle and gives its exit status.
std::optional<DWORD> finish(HANDLE process) {
  if (process == nullptr) return std::nullopt;
  std::optional<DWORD> status;
  if (WaitForSingleObject(process, 120'000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    status = code;
  }
  CloseHandle(process);
  return status;
}

// Runs a command line to its end and gives its exit status.
std::optional<DWORD> run(std::wstring command_line) {
  return finish(start(std::move(command_line)));
}

// The started program, found by its single-instance window; ended by its process id.
class RunningMurra {
 public:
  explicit RunningMurra(std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited < limit && process_ == nullptr; waited += 100ms) {
      if (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, kInstanceClass, nullptr)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        process_ = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
      } else {
        std::this_thread::sleep_for(100ms);
      }
    }
  }
  RunningMurra(const RunningMurra&) = delete;
  RunningMurra& operator=(const RunningMurra&) = delete;
  ~RunningMurra() {
    if (process_ == nullptr) return;
    TerminateProcess(process_, 0);
    WaitForSingleObject(process_, 10'000);
    CloseHandle(process_);
  }
  bool found() const { return process_ != nullptr; }
  // The command line the program was started with, read from its process parameters.
  std::wstring command_line() const {
    PROCESS_BASIC_INFORMATION basic{};
    if (NtQueryInformationProcess(process_, ProcessBasicInformation, &basic, sizeof basic,
                                  nullptr) != 0) {
      return L"";
    }
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!ReadProcessMemory(process_, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        !ReadProcessMemory(process_, peb.ProcessParameters, &parameters, sizeof parameters,
                           nullptr)) {
      return L"";
    }
    std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process_, parameters.CommandLine.Buffer, text.data(),
                           parameters.CommandLine.Length, nullptr)) {
      return L"";
    }
    return text;
  }
  std::wstring image() const {
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    return QueryFullProcessImageNameW(process_, 0, path, &size) ? std::wstring(path, size) : L"";
  }

 private:
  HANDLE process_ = nullptr;
};

std::wstring registry_text(const wchar_t* key, const wchar_t* name) {
  wchar_t text[MAX_PATH];
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, text, &size) !=
      ERROR_SUCCESS) {
    return L"";
  }
  return text;
}

// Where the installers register Murra.exe as the server of the class that the program registers
// for clicks on its toasts: the two must name the same class.
std::wstring activator_server_key() {
  wchar_t clsid[40];
  StringFromGUID2(toast_activator_clsid(), clsid, 40);
  return L"Software\\Classes\\CLSID\\" + std::wstring(clsid) + L"\\LocalServer32";
}

bool activator_registered() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, activator_server_key().c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// The arguments the updater starts an installer with after a restart asked from a start at login.
std::wstring update_arguments(const fs::path& msi = {}) {
  const std::vector<std::string> program_args{"--hidden"};
  const auto arguments =
      msi.empty() ? nsis_arguments(InstallMode::passive, true, program_args, {})
                  : msi_arguments(msi.string(), InstallMode::passive, true, program_args, {});
  return widen(join_arguments(arguments));
}

// The versions installed under the upgrade code of murra.wxs.
std::vector<std::wstring> installed_msi_versions() {
  std::vector<std::wstring> versions;
  wchar_t product[39];
  for (DWORD i = 0; MsiEnumRelatedProductsW(L"{8F3E2B7A-4C1D-4E5F-9A6B-3D2C1B0A9F8E}", 0, i,
                                            product) == ERROR_SUCCESS;
       ++i) {
    wchar_t version[64];
    DWORD size = 64;
    if (MsiGetProductInfoW(product, INSTALLPROPERTY_VERSIONSTRING, version, &size) ==
        ERROR_SUCCESS) {
      versions.emplace_back(version, size);
    }
  }
  return versions;
}

// Where a user put Murra instead of the default folder.
const fs::path kCustomDir = L"C:\\Custom\\Murra";

// The installer's record of its kind beside Murra.exe, which the program's updates go by.
std::optional<std::string> bundle_record(const fs::path& exe) {
  std::ifstream in(exe.parent_path() / L"bundle-type.txt", std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool wait_until_gone(const fs::path& file) {
  for (int i = 0; i < 200 && fs::exists(file); ++i) std::this_thread::sleep_for(100ms);
  return !fs::exists(file);
}

TEST(Packages, TheNsisInstallerInstallsForTheUserAndStartsMurraWithItsArguments) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const fs::path installer = package(L"Murra-" MURRA_PACKAGE_VERSION L"-setup.exe");
  ASSERT_TRUE(fs::exists(installer));
  // An update from a start at login, as the updater asks for it.
  EXPECT_EQ(run(L"\"" + installer.wstring() + L"\" /S /UPDATE /R /ARGS --hidden"), 0u);
  const fs::path exe = install_dir() / L"Murra.exe";
  ASSERT_TRUE(fs::exists(exe));
  EXPECT_TRUE(fs::exists(start_menu_shortcut()));
  EXPECT_EQ(bundle_record(exe), "nsis");
  {
    RunningMurra murra(20s);
    ASSERT_TRUE(murra.found()) << "the installer did not start Murra";
    EXPECT_EQ(fs::path(murra.image()), exe);
    EXPECT_EQ(murra.command_line(), L"\"" + exe.wstring() + L"\" --hidden");
  }
  wchar_t version[64];
  DWORD size = sizeof version;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER,
                         L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Murra",
                         L"DisplayVersion", RRF_RT_REG_SZ, nullptr, version, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(version), L"" MURRA_PACKAGE_VERSION);
  EXPECT_EQ(registry_text(activator_server_key().c_str(), nullptr),
            L"\"" + exe.wstring() + L"\" -ToastActivated");

  // The update keeps the shortcut, and with it the identity Murra gave it. Wine does not save a
  // shortcut's identity, so a description stands for it.
  ASSERT_TRUE(set_shortcut_description(start_menu_shortcut(), L"kept"));

  // Without /R nothing is started.
  EXPECT_EQ(run(L"\"" + installer.wstring() + L"\" /S /UPDATE"), 0u);
  EXPECT_FALSE(RunningMurra(3s).found());
  EXPECT_EQ(shortcut_description(start_menu_shortcut()), L"kept");

  // The uninstaller runs from a copy of itself, so its end is seen in the files.
  EXPECT_EQ(run(L"\"" + (install_dir() / L"uninstall.exe").wstring() + L"\" /S"), 0u);
  EXPECT_TRUE(wait_until_gone(exe));
  EXPECT_TRUE(wait_until_gone(start_menu_shortcut()));
  EXPECT_FALSE(bundle_record(exe));
  EXPECT_FALSE(activator_registered());
  CoUninitialize();
}

// The login-start entries that Murra and the user's start-up settings leave behind.
struct LoginEntry {
  HKEY root;
  const wchar_t* key;
};
const LoginEntry kLoginEntries[] = {
    {HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {HKEY_CURRENT_USER,
     L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run"},
    {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
    {HKEY_LOCAL_MACHINE,
     L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run"},
};

bool has_value(const LoginEntry& entry) {
  return RegGetValueW(entry.root, entry.key, L"Murra", RRF_RT_ANY, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

std::wstring machine_run_value() {
  wchar_t text[MAX_PATH];
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kLoginEntries[2].key, L"Murra", RRF_RT_REG_SZ, nullptr, text,
                   &size) != ERROR_SUCCESS) {
    return L"";
  }
  return text;
}

void write_login_entries(const std::wstring& command) {
  const std::uint8_t approved[12] = {2};
  for (const auto& entry : kLoginEntries) {
    const bool run_key = std::wstring_view(entry.key).ends_with(L"CurrentVersion\\Run");
    ASSERT_EQ(run_key ? RegSetKeyValueW(entry.root, entry.key, L"Murra", REG_SZ, command.c_str(),
                                        static_cast<DWORD>((command.size() + 1) * 2))
                      : RegSetKeyValueW(entry.root, entry.key, L"Murra", REG_BINARY, approved,
                                        sizeof approved),
              ERROR_SUCCESS);
  }
}

TEST(Packages, TheMsiInstallsForTheUserAndAutoLaunchStartsMurra) {
  const fs::path msi = package(L"Murra-" MURRA_PACKAGE_VERSION L".msi");
  ASSERT_TRUE(fs::exists(msi));
  wchar_t system_root[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"SYSTEMROOT", system_root, MAX_PATH), 0u);
  const std::wstring msiexec = L"\"" + std::wstring(system_root) + L"\\System32\\msiexec.exe\"";

  EXPECT_EQ(run(msiexec + L" /i \"" + msi.wstring() +
                L"\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--hidden\""),
            0u);
  const fs::path exe = install_dir() / L"Murra.exe";
  ASSERT_TRUE(fs::exists(exe));
  EXPECT_TRUE(fs::exists(start_menu_shortcut()));
  EXPECT_EQ(bundle_record(exe), "msi");
  {
    RunningMurra murra(20s);
    ASSERT_TRUE(murra.found()) << "AUTOLAUNCHAPP did not start Murra";
    EXPECT_EQ(fs::path(murra.image()), exe);
    EXPECT_TRUE(murra.command_line().ends_with(L" --hidden")) << narrow(murra.command_line());
  }
  EXPECT_EQ(registry_text(activator_server_key().c_str(), nullptr),
            L"\"" + exe.wstring() + L"\" -ToastActivated");
  // The login-start entries go with the uninstall: the user's, and the machine's that Murra
  // writes first (the prefix is elevated) when it starts this copy.
  write_login_entries(L"\"C:\\Other\\Murra.exe\" --hidden");
  ASSERT_TRUE(RegistryLoginStart(L"Murra", login_start_command(exe, {"--hidden"})).turn_on());
  ASSERT_EQ(machine_run_value(), L"\"" + exe.wstring() + L"\" --hidden");
  EXPECT_EQ(run(msiexec + L" /x \"" + msi.wstring() + L"\" /qn"), 0u);
  EXPECT_TRUE(wait_until_gone(exe));
  EXPECT_FALSE(fs::exists(start_menu_shortcut()));
  EXPECT_FALSE(bundle_record(exe));
  EXPECT_FALSE(activator_registered());
  for (const auto& entry : kLoginEntries) {
    EXPECT_FALSE(has_value(entry))
        << narrow(entry.key) << (entry.root == HKEY_CURRENT_USER ? " (user)" : " (machine)");
  }

  // Another copy's entry for every user shares the name, and stays.
  ASSERT_EQ(run(msiexec + L" /i \"" + msi.wstring() + L"\" /qn"), 0u);
  write_login_entries(L"\"C:\\Other\\Murra.exe\" --hidden");
  EXPECT_EQ(run(msiexec + L" /x \"" + msi.wstring() + L"\" /qn"), 0u);
  EXPECT_TRUE(wait_until_gone(exe));
  EXPECT_FALSE(has_value(kLoginEntries[0]));
  EXPECT_FALSE(has_value(kLoginEntries[1]));
  EXPECT_EQ(machine_run_value(), L"\"C:\\Other\\Murra.exe\" --hidden");
  EXPECT_TRUE(has_value(kLoginEntries[3]));
  for (const auto& entry : kLoginEntries) RegDeleteKeyValueW(entry.root, entry.key, L"Murra");
}

// An update goes over the installed version, wherever it is, and starts that one again: a second
// copy in the default folder would be left out of date by the login-start value, which still
// points at the first.
TEST(Packages, TheNsisUpdateInstallsOverACopyInAFolderOfTheUsersChoice) {
  const fs::path installer = package(L"Murra-" MURRA_PACKAGE_VERSION L"-setup.exe");
  ASSERT_EQ(run(L"\"" + installer.wstring() + L"\" /S /D=" + kCustomDir.wstring()), 0u);
  const fs::path exe = kCustomDir / L"Murra.exe";
  ASSERT_TRUE(fs::exists(exe));

  EXPECT_EQ(run(L"\"" + installer.wstring() + L"\" " + update_arguments()), 0u);
  {
    RunningMurra murra(20s);
    ASSERT_TRUE(murra.found()) << "the update did not start Murra";
    EXPECT_EQ(fs::path(murra.image()), exe);
    EXPECT_EQ(murra.command_line(), L"\"" + exe.wstring() + L"\" --hidden");
  }
  EXPECT_FALSE(fs::exists(install_dir() / L"Murra.exe")) << "a second copy in the default folder";
  EXPECT_EQ(
      fs::path(registry_text(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Murra",
                             L"InstallLocation")),
      kCustomDir);

  EXPECT_EQ(run(L"\"" + (kCustomDir / L"uninstall.exe").wstring() + L"\" /S"), 0u);
  EXPECT_TRUE(wait_until_gone(exe));
  std::error_code ignored;
  fs::remove_all(install_dir(), ignored);
  fs::remove_all(kCustomDir.parent_path(), ignored);
}

TEST(Packages, TheMsiUpgradeInstallsOverACopyInAFolderOfTheUsersChoice) {
  const fs::path msi = package(L"Murra-" MURRA_PACKAGE_VERSION L".msi");
  // The same program packed as the next version, so that msiexec takes it for an upgrade.
  const fs::path upgrade = running_executable()->parent_path() / L"Murra-upgrade.msi";
  ASSERT_TRUE(fs::exists(upgrade));
  wchar_t system_root[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"SYSTEMROOT", system_root, MAX_PATH), 0u);
  const std::wstring msiexec = L"\"" + widen(msi_program(narrow(system_root))) + L"\"";

  ASSERT_EQ(run(msiexec + L" /i \"" + msi.wstring() + L"\" /qn INSTALLDIR=\"" +
                kCustomDir.wstring() + L"\""),
            0u);
  const fs::path exe = kCustomDir / L"Murra.exe";
  ASSERT_TRUE(fs::exists(exe));

  EXPECT_EQ(run(msiexec + L" " + update_arguments(upgrade)), 0u);
  {
    RunningMurra murra(20s);
    ASSERT_TRUE(murra.found()) << "the upgrade did not start Murra";
    EXPECT_EQ(fs::path(murra.image()), exe);
    EXPECT_TRUE(murra.command_line().ends_with(L" --hidden")) << narrow(murra.command_line());
  }
  EXPECT_EQ(registry_text(activator_server_key().c_str(), nullptr),
            L"\"" + exe.wstring() + L"\" -ToastActivated");
  EXPECT_TRUE(fs::exists(exe));
  EXPECT_FALSE(fs::exists(install_dir() / L"Murra.exe")) << "a second copy in the default folder";
  EXPECT_EQ(installed_msi_versions(), std::vector<std::wstring>{L"" MURRA_UPGRADE_VERSION});

  EXPECT_EQ(run(msiexec + L" /x \"" + upgrade.wstring() + L"\" /qn"), 0u);
  EXPECT_TRUE(wait_until_gone(exe));
  std::error_code ignored;
  fs::remove_all(install_dir(), ignored);
  fs::remove_all(kCustomDir.parent_path(), ignored);
}

// The MSI's wait, started by msiexec before it replaces anything, as it is for an update: the
// running Murra that started the update still holds its file.
TEST(Packages, TheMsiWaitEndsOnceMurraExeCanBeReplaced) {
  const fs::path wait = running_executable()->parent_path().parent_path() / L"generated" /
                        L"windows" / L"msi_wait.exe";
  ASSERT_TRUE(fs::exists(wait));
  const fs::path dir = fs::temp_directory_path() / L"murra-msi-wait";
  fs::create_directories(dir);
  const fs::path exe = dir / L"Murra.exe";
  std::ofstream(exe) << "in use";
  // Held as a running program holds it: others may read it, not write or delete it.
  HANDLE in_use = CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(in_use, INVALID_HANDLE_VALUE);
  HANDLE waiting = start(L"\"" + wait.wstring() + L"\" \"" + exe.wstring() + L"\"");
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(WaitForSingleObject(waiting, 1000), WAIT_TIMEOUT) << "it ended while Murra ran";
  CloseHandle(in_use);
  EXPECT_EQ(finish(waiting), 0u);
  // A first install has no file to wait for, and the action's status is never a failure.
  EXPECT_EQ(run(L"\"" + wait.wstring() + L"\" \"" + (dir / L"missing.exe").wstring() + L"\""), 0u);
  EXPECT_EQ(run(L"\"" + wait.wstring() + L"\""), 0u);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

TEST(Packages, TheNsisUninstallerWaitsForMurraToEndAndTakesItsLoginStartEntriesAway) {
  const fs::path installer = package(L"Murra-" MURRA_PACKAGE_VERSION L"-setup.exe");
  ASSERT_EQ(run(L"\"" + installer.wstring() + L"\" /S /UPDATE /R /ARGS --hidden"), 0u);
  const fs::path exe = install_dir() / L"Murra.exe";
  write_login_entries(L"\"" + exe.wstring() + L"\" --hidden");
  // Run in place (_?=), so that its exit status is the uninstaller's own.
  const std::wstring uninstall =
      L"\"" + (install_dir() / L"uninstall.exe").wstring() + L"\" /S _?=" + install_dir().wstring();
  {
    RunningMurra murra(20s);
    ASSERT_TRUE(murra.found());
    EXPECT_EQ(run(uninstall), 2u) << "uninstalled while Murra runs";
    EXPECT_TRUE(fs::exists(exe));
    for (const auto& entry : kLoginEntries) EXPECT_TRUE(has_value(entry));
  }
  EXPECT_EQ(run(uninstall), 0u);
  EXPECT_FALSE(fs::exists(exe));
  for (const auto& entry : kLoginEntries) {
    EXPECT_FALSE(has_value(entry))
        << narrow(entry.key) << (entry.root == HKEY_CURRENT_USER ? " (user)" : " (machine)");
  }
  std::error_code ignored;
  fs::remove_all(install_dir(), ignored);
}

}  // namespace
}  // namespace murra::shell::win32

#endif
