#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "shell/error.hpp"
#include "shell/installer.hpp"
#include "update/found_update.hpp"

namespace murra::update {

// Checks the package again and hands it to `installer`; on success `before_exit` (the window
// shell's clean-up) runs and the process ends with status 0, so this returns only a failure.
Result<void> install_package(const FoundUpdate& update, std::span<const std::uint8_t> bytes,
                             shell::Installer& installer,
                             const std::function<void()>& before_exit = {});

}  // namespace murra::update
