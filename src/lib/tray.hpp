#pragma once

#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/tray.hpp"

namespace murra {

// The tray menu as it is built: "Open Murra", "Open at login" (checked when `autostart_on`), a
// separator and "Quit Murra"; with the test items, a second separator and a "Test" submenu.
std::vector<shell::MenuEntry> tray_menu_entries(bool autostart_on, bool with_test_items);

// The setup step: the menu (kept in the application's `TrayMenuHolder`), the image and the
// icon, in that order; the first that cannot be made ends the step with its error.
Result<void> build_tray(shell::App& app);

// A left click, reported on release, brings the window forward; every other event is ignored.
void handle_tray_click(shell::App& app, const shell::TrayEvent& event);

// The picked menu id, compared exactly. `menu` holds the "Open at login" item (null when gone).
// The test ids act in development builds only.
void handle_tray_menu(shell::App& app, const shell::TrayMenu* menu, std::string_view id);

}  // namespace murra
