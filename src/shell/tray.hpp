#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"

namespace murra::shell {

// One entry of the tray's menu. Ids are unique within the menu and its submenus.
struct MenuEntry {
  enum class Kind { plain, check, separator, submenu };
  Kind kind = Kind::plain;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
  std::vector<MenuEntry> children;  // a submenu's entries
};

// The tray's menu as the program changes it after it is built. Main thread only.
class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  // The top-level entries, in order.
  virtual Result<std::vector<MenuEntry>> items() const = 0;
  virtual Result<void> insert(std::size_t position, MenuEntry entry) = 0;
  virtual Result<void> remove(std::string_view id) = 0;
  // A check item's mark; the menu flips it itself before the picked id is handed on.
  virtual Result<bool> is_checked(std::string_view id) const = 0;
};

}  // namespace murra::shell

namespace murra::shell {

// Where the application keeps its tray menu once `build_tray` made it: shared state, touched on
// the main thread only. Empty until then, or when there is no tray.
struct TrayMenuHolder {
  std::shared_ptr<TrayMenu> menu;
};

}  // namespace murra::shell
