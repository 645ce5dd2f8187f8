#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
  // Fails when the position lies past the end or the id is already in the menu.
  virtual Result<void> insert(std::size_t position, MenuEntry entry) = 0;
  // Fails when no top-level entry has the id.
  virtual Result<void> remove(std::string_view id) = 0;
  // A check item's mark; the menu flips it itself before the picked id is handed on.
  virtual Result<bool> is_checked(std::string_view id) const = 0;
  // Sets a check item's mark; fails for an id that is no check item.
  virtual Result<void> set_checked(std::string_view id, bool checked) = 0;
};

// A decoded image: width x height pixels, 4 bytes each (red, green, blue, alpha; alpha not
// premultiplied), row by row from the top.
struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// One event of the tray icon itself, as the platform reports it.
struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { none, left, right, middle };
  enum class ButtonState { none, down, up };
  Kind kind = Kind::click;
  Button button = Button::none;
  ButtonState state = ButtonState::none;
  // The host's token for the click, which lets the window come forward on Wayland.
  std::optional<std::string> activation_token{};
};

class App;
// Called on the main thread with the id of the picked entry, after a check mark was flipped.
using MenuHandler = std::function<void(App&, std::string_view id)>;
using TrayClickHandler = std::function<void(App&, const TrayEvent&)>;
// Called on the main thread when the menu is about to be shown, before the user sees it.
using MenuOpeningHandler = std::function<void(App&)>;

struct TrayIconDefinition {
  std::string id;
  std::string tooltip;
  TrayImage image;
  // A menu made by the same application's `create_tray_menu`.
  std::shared_ptr<TrayMenu> menu;
  bool menu_on_left_click = false;
  MenuHandler on_menu;
  TrayClickHandler on_click;
  MenuOpeningHandler on_menu_opening;
};

}  // namespace murra::shell
