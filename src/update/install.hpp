#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "shell/error.hpp"
#include "update/found_update.hpp"

namespace murra::update {

struct InstallContext {
  std::string product_name = "Murra";
  // The window shell's clean-up before the process ends.
  std::function<void()> before_exit;
  // Ends the process; std::exit when empty.
  std::function<void(int status)> end_process;
};

// Checks the package again and hands it to the system's installer (Windows), or replaces the
// running AppImage with it (Linux); on success the process ends with status 0 and this does not
// return.
Result<void> install_package(const FoundUpdate& update, std::span<const std::uint8_t> bytes,
                             const InstallContext& context);

}  // namespace murra::update
