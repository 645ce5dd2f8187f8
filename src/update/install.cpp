/*
 * Takes a found update from its downloaded bytes to the platform installer. The signature check
 * comes first, then the package kind and the installer's own consent, so nothing is handed over
 * unless all of them pass, and the first failure is returned.
 */
#include "update/install.hpp"

#include "update/minisign.hpp"

namespace murra::update {

Result<void> install_package(const FoundUpdate& update, std::span<const std::uint8_t> bytes,
                             shell::Installer& installer,
                             const std::function<void()>& before_exit) {
  // Checked again: the bytes waited in memory since the download.
  auto verified = verify_package(bytes, update.signature, update.pubkey, update.version,
                                 update.require_signed_version);
  if (!verified) return std::unexpected(verified.error());
  // The kind is read from the verified bytes, not from the download URL or the feed document.
  auto kind = shell::package_kind(bytes);
  if (!kind) return std::unexpected(kind.error());
  if (!installer.accepts(*kind)) return fail("invalid updater binary format");
  if (!installer.updates_itself()) {
    return fail("this installation is updated by the system, not by Murra");
  }
  shell::InstallRequest request{
      .package = bytes,
      .kind = *kind,
      .version = update.version,
      .relaunch = update.relaunch,
      .program_args = update.program_args,
      .mode = update.install_mode,
      .installer_args = update.installer_args,
  };
  return installer.install(request, before_exit);
}

}  // namespace murra::update
