/*
 * Builds the tray's menu and icon, and turns menu picks and clicks into requests to the window,
 * the update service, the login entry and the process exit. build_tray stores the menu in the
 * application's TrayMenuHolder, and the functions that refresh it or change its restart item look
 * it up there, so they do nothing until that step has run. Picks arrive through the icon's
 * callback and are told apart by item id. Whether the restart item is present is read from the
 * menu's own list each time, not from a flag kept beside it.
 */
#include "lib/tray_menu.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "build_config.hpp"
#include "lib/main_window.hpp"
#include "lib/opening_at_login.hpp"
#include "lib/page_events.hpp"
#include "lib/settings.hpp"
#include "notify/notes.hpp"
#include "ringer/ringer.hpp"
#include "shell/report.hpp"
#include "update/updates.hpp"

namespace murra::embedded {
extern const unsigned char tray_png[];
// The array is declared without a bound, so sizeof cannot give its length and it has to come
// separately.
extern const unsigned long tray_png_size;
}  // namespace murra::embedded

namespace murra {
namespace {

using shell::MenuEntry;

MenuEntry plain(const char* id, const char* label) {
  return MenuEntry{MenuEntry::Kind::plain, id, label, true, false, {}};
}

// The fixed id is what lets "stop-test-call" end the ring that "test-call" started.
const IncomingCall kTestCall{"test", "Murra test", "Test line"};
const Note kTestNote{"test", "Test notification", "This is how a note from the page looks.",
                     "/calendar"};

constexpr const char* kMenuFailure = "Couldn't change the tray's menu: ";

// Product builds carry no test items, so nothing calls this there.
[[maybe_unused]] void handle_test_item(shell::App& app, std::string_view id) {
  if (id == "test-call") {
    handle_incoming_call(app.state<Notes>(), app.notifier(), kTestCall, note_window(app));
  } else if (id == "stop-test-call") {
    app.state<Ringer>().stop(kTestCall.id);
  } else if (id == "test-note") {
    // Does not go through Notes::remember, so the fixed id never keeps a second test note from
    // showing.
    show_note(app.notifier(), kTestNote);
  } else if (id == "open-test-note") {
    open_path("/calendar", note_window(app));
  } else if (id == "test-update") {
    app.state<Updates>().hold_test_update(app);
  }
}

// The tray's menu and its entries; none while there is no menu, or when listing failed (told).
std::optional<std::pair<std::shared_ptr<shell::TrayMenu>, std::vector<MenuEntry>>> listed_tray_menu(
    shell::App& app) {
  // A copy of the shared pointer, so the menu stays alive while the caller works on it even if the
  // holder changes.
  auto menu = app.state<TrayMenuHolder>().menu;
  if (!menu) return std::nullopt;
  auto items = menu->items();
  if (!items) {
    report(kMenuFailure, items.error());
    return std::nullopt;
  }
  return std::pair{std::move(menu), std::move(*items)};
}

}  // namespace

std::vector<MenuEntry> tray_menu_entries(bool autostart_on, bool with_test_items) {
  std::vector<MenuEntry> entries;
  entries.push_back(plain("open", "Open Murra"));
  entries.push_back(
      MenuEntry{MenuEntry::Kind::check, kAutostartItem, "Open at login", true, autostart_on, {}});
  // This first separator is also the mark that add_restart_item looks for, so entries placed
  // around it decide where the restart item appears.
  entries.push_back(MenuEntry{MenuEntry::Kind::separator, "", "", true, false, {}});
  entries.push_back(plain("quit", "Quit Murra"));
  if (with_test_items) {
    entries.push_back(MenuEntry{MenuEntry::Kind::separator, "", "", true, false, {}});
    entries.push_back(MenuEntry{
        MenuEntry::Kind::submenu,
        "test",
        "Test",
        true,
        false,
        {plain("test-call", "Test incoming call"), plain("stop-test-call", "Stop test call"),
         plain("test-note", "Test notification"), plain("open-test-note", "Open test notification"),
         plain("test-update", "Test update ready")}});
  }
  return entries;
}

Result<void> build_tray(shell::App& app) {
  // A state that cannot be read shows as unchecked, without a message.
  bool autostart_on = app.login_start().is_on().value_or(false);
  auto menu = app.create_tray_menu(tray_menu_entries(autostart_on, build::kDevBuild));
  if (!menu) return fail("Couldn't make the tray's menu: " + menu.error().text);
  // Stored before the icon exists, so refresh_tray_menu finds it from the first opening on. It
  // stays in the holder when a later step fails.
  app.state<TrayMenuHolder>().menu = *menu;

  auto image = app.decode_image(std::span<const std::uint8_t>(
      embedded::tray_png, static_cast<std::size_t>(embedded::tray_png_size)));
  if (!image) return fail("Couldn't load the tray image: " + image.error().text);

  // The menu callback holds the menu weakly and does not keep it alive; a pick that comes after
  // the menu is gone is handled with a null menu.
  std::weak_ptr<shell::TrayMenu> weak_menu = *menu;
  // A left click must not open the menu, because handle_tray_click uses it to show the window.
  shell::TrayIconDefinition definition{
      .id = kTrayIconId,
      .tooltip = kProductName,
      .image = *image,
      .menu = *menu,
      .menu_on_left_click = false,
      .on_menu =
          [weak_menu](shell::App& app, std::string_view id) {
            // The locked pointer lives until the handler returns, which keeps the raw pointer
            // passed on valid for the whole call.
            auto menu = weak_menu.lock();
            handle_tray_menu(app, menu.get(), id);
          },
      .on_click = handle_tray_click,
      .on_menu_opening = refresh_tray_menu,
  };
  if (auto icon = app.create_tray_icon(std::move(definition)); !icon) {
    return fail("Couldn't make the tray icon: " + icon.error().text);
  }
  // Moved only now: the definition took its own copy, and the holder's image has to stay empty
  // when no icon could be made.
  app.state<TrayMenuHolder>().image = std::move(*image);
  return {};
}

void handle_tray_click(shell::App& app, const shell::TrayEvent& event) {
  // A press and its release are separate events, so testing for the release shows the window once
  // per click.
  if (event.kind == shell::TrayEvent::Kind::click &&
      event.button == shell::TrayEvent::Button::left &&
      event.state == shell::TrayEvent::ButtonState::up) {
    show_main_window(app, event.activation_token);
  }
}

void refresh_tray_menu(shell::App& app) {
  if (auto menu = app.state<TrayMenuHolder>().menu)
    show_login_start_state(app.login_start(), *menu);
}

void handle_tray_menu(shell::App& app, shell::TrayMenu* menu, std::string_view id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == kAutostartItem) {
    set_login_start_from_menu(app.login_start(), menu);
  } else if (id == kRestartItem) {
    // Recorded first, so that a page reacting to the event at once finds `asked` true.
    app.state<Updates>().ask_restart(app.clock());
    show_main_window(app);
    // The request is passed on to the page; unlike "quit", this branch does not call exit itself.
    dispatch_page_event(app, PageEvent::update);
  } else if (id == "quit") {
    // Has to come before exit, so that the plan is already in place when the exit begins.
    app.state<Updates>().plan_exit_install(false);
    app.exit(0);
  } else if constexpr (build::kDevBuild) {
    // In product builds this branch is discarded, and an unknown id, the test ids included, has no
    // effect.
    handle_test_item(app, id);
  }
}

void add_restart_item(shell::App& app) {
  auto listed = listed_tray_menu(app);
  if (!listed) return;
  auto& [menu, items] = *listed;
  // A repeated call while the item is already there must not add a second one.
  if (std::ranges::any_of(items, [](const auto& item) { return item.id == kRestartItem; })) {
    return;
  }
  auto separator = std::ranges::find_if(
      items, [](const auto& item) { return item.kind == MenuEntry::Kind::separator; });
  // In the menu as built, the entries are open (0), login (1) and separator (2), so the item goes
  // in at 2, just above the separator. Without a separator the search ends at end(), and the
  // position is the number of entries.
  auto position = static_cast<std::size_t>(separator - items.begin());
  if (auto inserted = menu->insert(position, plain(kRestartItem, "Restart to update")); !inserted) {
    report(kMenuFailure, inserted.error());
  }
}

void remove_restart_item(shell::App& app) {
  auto listed = listed_tray_menu(app);
  if (!listed) return;
  auto& [menu, items] = *listed;
  // The kind is checked along with the id, because the removal below names the item by id alone.
  auto found = std::ranges::find_if(items, [](const auto& item) {
    return item.id == kRestartItem && item.kind == MenuEntry::Kind::plain;
  });
  // An item that was never added is no failure, so nothing is reported for it.
  if (found == items.end()) return;
  if (auto removed = menu->remove(kRestartItem); !removed) report(kMenuFailure, removed.error());
}

}  // namespace murra
