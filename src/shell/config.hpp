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
};

// The package information and the windows, read once while the application is built.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
};

}  // namespace murra::shell
