#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.hpp"
#include "shell/installer.hpp"

namespace murra::shell {

// A Windows installer written to disk, and how to start it.
struct InstallerStart {
  std::filesystem::path file;     // the written package
  std::filesystem::path program;  // the package itself, or msiexec
  std::string arguments;          // one command-line text
};

// Writes an NSIS or MSI package into a fresh `<product>-<version>-updater-XXXXXX` folder under
// `temp_root` and builds its command line; msiexec is looked for under `system_root`.
Result<InstallerStart> prepare_installer_folder(const InstallRequest& request,
                                                const std::filesystem::path& temp_root,
                                                std::optional<std::string_view> system_root,
                                                std::string_view product_name);

// Removes the `<product>-<version>-updater-XXXXXX` folders that earlier updates left under
// `temp_root`. A folder whose installer still runs cannot go and is left for a later start.
void remove_installer_folders(const std::filesystem::path& temp_root,
                              std::string_view product_name);

}  // namespace murra::shell
