#include "lib/settings.hpp"

#include "build_config.hpp"
#include "lib/access_policy.hpp"

namespace murra {

std::string production_origin() {
  return std::string("https://") + build::kProductionHost;
}
std::string staging_origin() {
  return std::string("https://") + build::kStagingHost;
}
std::string development_origin() {
  return std::string("http://") + build::kDevelopmentHost;
}

std::string start_url() {
  return (build::kDevBuild ? development_origin() : production_origin()) + "/";
}

shell::WindowDefinition main_window_definition() {
  shell::WindowDefinition window;
  window.label = kMainWindowLabel;
  window.title = kProductName;
  window.url = start_url();
  window.width = 1100;
  window.height = 760;
  window.min_width = 420;
  window.min_height = 520;
  window.visible = false;
  window.theme = shell::Theme::dark;
  window.background = {19, 19, 19, 255};
  // A hidden page that is slowed down misses incoming calls.
  window.background_throttling = false;
  window.accelerator_keys = true;
  window.zoom_hotkeys = false;
  window.drag_and_drop = true;
  window.developer_tools = build::kDevBuild;
  // A calling app needs the microphone, but only for the pages that may call the commands.
  static const AccessPolicy policy = AccessPolicy::built_in();
  window.grants_media = [](const std::string& page_url) { return policy.serves(page_url); };
  // The Badging API stands on the badge command: pages that may not call it do not get it.
  window.page_api = policy.scope_of(kSetBadgeCommand, kMainWindowLabel);
  return window;
}

shell::AppConfig app_config() {
  return shell::AppConfig{
      .product_name = kProductName,
      .version = kVersion,
      .identifier = kIdentifier,
      .windows = {main_window_definition()},
  };
}

}  // namespace murra
