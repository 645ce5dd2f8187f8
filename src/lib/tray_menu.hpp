#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/tray.hpp"

namespace murra {

// Where the application keeps its tray menu once `build_tray` made it: shared state, touched on
// the main thread only. Empty until then, or when there is no tray.
struct TrayMenuHolder {
  std::shared_ptr<shell::TrayMenu> menu;
  // The icon's own image, which a badge is drawn on; none until the icon is made.
  std::optional<shell::TrayImage> image;
};

inline constexpr const char* kTrayIconId = "main";

inline constexpr const char* kRestartItem = "update";

// The tray menu as it is built: "Open Murra", "Open at login" (checked when `autostart_on`), a
// separator and "Quit Murra"; with the test items, a second separator and a "Test" submenu.
std::vector<shell::MenuEntry> tray_menu_entries(bool autostart_on, bool with_test_items);

// "Restart to update", added once before the first separator when an update is held, and
// removed again; main thread.
void add_restart_item(shell::App& app);
void remove_restart_item(shell::App& app);

// The setup step: the menu (kept in the application's `TrayMenuHolder`), the image and the
// icon, in that order; the first that cannot be made ends the step with its error.
Result<void> build_tray(shell::App& app);

// "Open at login" gets the entry's real state: when the menu is about to be shown, and after the
// first start's step turned opening at login on.
void refresh_tray_menu(shell::App& app);

// A left click, reported on release, brings the window forward; every other event is ignored.
void handle_tray_click(shell::App& app, const shell::TrayEvent& event);

// The picked menu id, compared exactly. `menu` holds the "Open at login" item (null when gone).
// The test ids act in development builds only.
void handle_tray_menu(shell::App& app, shell::TrayMenu* menu, std::string_view id);

}  // namespace murra
