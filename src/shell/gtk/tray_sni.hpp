#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/error.hpp"
#include "shell/tray.hpp"

namespace murra::shell {
class App;
}

namespace murra::shell::gtk {

// A menu exported on the session bus with the dbusmenu protocol.
Result<std::shared_ptr<TrayMenu>> make_dbus_tray_menu(std::vector<MenuEntry> entries);

// The PNG's pixels, decoded by GdkPixbuf.
Result<TrayImage> decode_png(std::span<const std::uint8_t> png);

// A StatusNotifierItem of our own; it registers with the tray host's watcher now and whenever a
// watcher appears later. Without a bus or a watcher it simply waits; when the bus goes, a new one
// at the same address brings the item and its menu back.
class SniTray {
 public:
  virtual ~SniTray() = default;
  virtual const std::string& id() const = 0;
  // A new image and tooltip, announced to the host with NewIcon and NewToolTip; the item stays
  // registered as it is.
  virtual Result<void> set_look(std::string tooltip, TrayImage image) = 0;
};
Result<std::unique_ptr<SniTray>> make_sni_tray(App& app, TrayIconDefinition definition);

}  // namespace murra::shell::gtk
