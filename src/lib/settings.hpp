#pragma once

#include <string>

#include "build_config.hpp"
#include "shell/config.hpp"

namespace murra {

inline constexpr const char* kProductName = "Murra";
// The one version of the tree: the project version in CMakeLists.txt.
inline constexpr const char* kVersion = build::kVersion;
inline constexpr const char* kIdentifier = "com.murraworks.desktop";
inline constexpr const char* kPackageName = "murra-desktop";
inline constexpr const char* kPackageDescription = "The Murra desktop app";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kHiddenArgument = "--hidden";
inline constexpr const char* kShowAfterUpdateMarker = "show-after-update";
inline constexpr const char* kAutostartChosenMarker = "autostart-chosen";

// "https://" + production host; development builds load the development origin instead.
std::string production_origin();
std::string staging_origin();
std::string development_origin();
// The address the main window loads.
std::string start_url();

shell::WindowDefinition main_window_definition();
shell::AppConfig app_config();

}  // namespace murra
