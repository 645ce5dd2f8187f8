#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace murra::shell {

enum class Theme { light, dark, system };

struct Rgba {
  std::uint8_t red, green, blue, alpha;
};

// The pages that get the standard web APIs which the bridge's page script builds on native
// commands (the Badging API): those that the access policy lets call those commands. Only the
// top document's address counts, read as the page reads it.
struct PageApiScope {
  std::vector<std::string> origins;  // as `location.origin` writes them: "https://host[:port]"
  std::vector<std::string> schemes;  // of local content, as `location.protocol` writes them
};

// What the shell needs to create a window and its web view.
struct WindowDefinition {
  std::string label;
  std::string title;
  std::string url;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool visible = false;
  Theme theme = Theme::system;
  Rgba background{255, 255, 255, 255};
  bool background_throttling = true;
  bool accelerator_keys = true;
  bool zoom_hotkeys = false;
  bool drag_and_drop = true;
  // The web view's inspector: for development builds, never for users.
  bool developer_tools = false;
  // Whether a page at this address may use the microphone and camera; others are refused.
  std::function<bool(const std::string& page_url)> grants_media;
  PageApiScope page_api;
};

// The package information and the windows, read once while the application is built.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
};

}  // namespace murra::shell
