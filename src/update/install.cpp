#include "update/install.hpp"

#include <cstdlib>

#include "shell/installer.hpp"
#include "update/minisign.hpp"
#include "update/package_file.hpp"

namespace murra::update {
namespace {

[[noreturn]] void end(const InstallContext& context) {
  if (context.end_process) context.end_process(0);
  std::exit(0);
}

}  // namespace

Result<void> install_package(const FoundUpdate& update, std::span<const std::uint8_t> bytes,
                             const InstallContext& context) {
  // Checked again: the bytes waited in memory since the download.
  auto verified = verify_package(bytes, update.signature, update.pubkey, update.version,
                                 update.require_signed_version);
  if (!verified) return std::unexpected(verified.error());
  auto kind = package_kind(bytes, update.platform.target);
  if (!kind) return std::unexpected(kind.error());

#ifdef _WIN32
  auto temp = shell::temp_dir();
  if (!temp) return std::unexpected(temp.error());
  const char* root = std::getenv("SYSTEMROOT");
  auto start = prepare_windows_installer(
      update, bytes, *kind, *temp, root ? std::optional<std::string_view>(root) : std::nullopt,
      context.product_name);
  if (!start) return std::unexpected(start.error());
  if (context.before_exit) context.before_exit();
  auto opened = shell::open_installer(start->program, start->arguments);
  if (!opened) return std::unexpected(opened.error());
  end(context);
#else
  auto target = running_appimage();
  if (!target) return fail("this installation is updated by the system, not by Murra");
  auto replaced = shell::replace_file_atomically(*target, bytes);
  if (!replaced) return std::unexpected(replaced.error());
  if (update.relaunch) {
    auto started = shell::start_after_exit(*target, update.program_args);
    if (!started) return std::unexpected(started.error());
  }
  if (context.before_exit) context.before_exit();
  end(context);
#endif
}

}  // namespace murra::update
