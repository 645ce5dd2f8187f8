/*
 * Carries out an update on Windows: it reports which bundle type is installed, accepts NSIS and
 * MSI packages, prepares the chosen one in a folder under the temporary folder, starts it and ends
 * the process. A failure before the installer has started goes back to the caller, with the
 * process still running.
 */
#include "shell/win32/installer_windows.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

#include "shell/install_record.hpp"
#include "shell/installer_folder.hpp"
#include "shell/win32/folders.hpp"
#include "shell/win32/installer_start.hpp"

namespace murra::shell::win32 {

WindowsInstaller::WindowsInstaller(std::string product_name,
                                   std::function<void(int status)> end_process)
    : product_name_(std::move(product_name)), end_process_(std::move(end_process)) {}

std::optional<Platform> WindowsInstaller::updates_itself() const {
  std::optional<std::string> record;
  if (auto exe = running_executable()) {
    std::ifstream in(exe->parent_path() / std::filesystem::path(kBundleRecordFile),
                     std::ios::binary);
    // The record is one short word: its first bytes are all that is read.
    std::string text(64, '\0');
    // A record shorter than 64 bytes makes read() fail though its bytes have arrived, so gcount
    // decides: a 4-byte file gives a text of 4. With no file or no bytes, `record` stays empty.
    if (in.read(text.data(), static_cast<std::streamsize>(text.size())) || in.gcount() > 0) {
      text.resize(static_cast<std::size_t>(in.gcount()));
      record = std::move(text);
    }
  }
  return Platform{"windows", "x86_64", recorded_bundle_type(record)};
}

bool WindowsInstaller::accepts(PackageKind kind) const {
  return kind == PackageKind::nsis || kind == PackageKind::msi;
}

Result<void> WindowsInstaller::install(const InstallRequest& request,
                                       const std::function<void()>& before_exit) {
  if (!accepts(request.kind)) return fail("invalid updater binary format");
  auto temp = temp_dir();
  if (!temp) return std::unexpected(temp.error());
  const char* root = std::getenv("SYSTEMROOT");
  auto start = prepare_installer_folder(
      request, *temp, root ? std::optional<std::string_view>(root) : std::nullopt, product_name_);
  if (!start) return std::unexpected(start.error());
  // Runs before the start is known to succeed, so the caller may still get an error after it.
  if (before_exit) before_exit();
  auto opened = open_installer(start->program, start->arguments);
  if (!opened) return opened;
  if (end_process_) end_process_(0);
  // Reached also when `end_process_` returns, so install() never returns after a successful start.
  std::exit(0);
}

}  // namespace murra::shell::win32

namespace murra::shell {

std::unique_ptr<Installer> make_installer(std::string product_name) {
  return std::make_unique<win32::WindowsInstaller>(std::move(product_name));
}

}  // namespace murra::shell
