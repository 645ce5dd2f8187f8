#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/installer.hpp"

namespace murra::shell {

// One program argument as an NSIS installer's command line passes it on.
std::string escape_nsis_arg(std::string_view arg);
// One program argument inside the quoted LAUNCHAPPARGS property of msiexec.
std::string escape_msi_arg(std::string_view arg);

std::vector<std::string> nsis_arguments(InstallMode mode, bool relaunch,
                                        std::span<const std::string> program_args,
                                        std::span<const std::string> installer_args);
std::vector<std::string> msi_arguments(std::string_view package_path, InstallMode mode,
                                       bool relaunch, std::span<const std::string> program_args,
                                       std::span<const std::string> installer_args);

// msiexec under SYSTEMROOT, or found on the search path when that variable is not set.
std::string msi_program(std::optional<std::string_view> system_root);

// The arguments as one command-line text, joined with single spaces.
std::string join_arguments(std::span<const std::string> arguments);

}  // namespace murra::shell
