/*
 * Checks the tray menu and the tray icon against real Win32 windows, and against a recording
 * substitute for the shell's notify call where the exact requests matter. Keyboard input comes
 * from a second thread, because an open popup menu blocks the thread that opened it. Notification
 * area events are sent straight to the icon's own window with SendMessageW, so their handlers have
 * run by the time the next line looks at the result. Objects that a callback refers to are
 * declared before the tray that holds the callback, so that they outlive it.
 */
#include "shell/win32/tray_icon.hpp"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shellapi.h>

#include <atomic>
#include <thread>

#include "icon_pixels.hpp"
#include "shell/badge.hpp"

namespace murra::embedded {
// The namespace and types must match the definition elsewhere in the program. The size is a
// separate symbol because an array of unknown bound carries none.
extern const unsigned char tray_png[];
extern const unsigned long tray_png_size;
}  // namespace murra::embedded

namespace murra::shell::win32 {
namespace {

using namespace std::chrono_literals;

// The defaults let a separator be made from its kind alone, with an empty id and label.
MenuEntry entry(MenuEntry::Kind kind, std::string id = "", std::string label = "") {
  MenuEntry out;
  out.kind = kind;
  out.id = std::move(id);
  out.label = std::move(label);
  return out;
}

// The order matters to the tests below: "autostart" is the second entry, reached by two Down keys,
// and the separator sits at index 2.
std::vector<MenuEntry> tray_entries() {
  return {
      entry(MenuEntry::Kind::plain, "open", "Open Murra"),
      entry(MenuEntry::Kind::check, "autostart", "Open at login"),
      entry(MenuEntry::Kind::separator),
      entry(MenuEntry::Kind::plain, "quit", "Quit Murra"),
  };
}

// A separator appears as an empty string, so the position of each entry can be compared too. The
// result of items() is kept in a local to hold it for the whole loop.
std::vector<std::string> ids(const TrayMenu& menu) {
  std::vector<std::string> out;
  auto items = menu.items();
  for (const auto& item : *items) out.push_back(item.id);
  return out;
}

TEST(TrayMenu, ItemsAreListedInsertedAndRemovedByIdAndMistakesAreRefused) {
  auto menu = Win32TrayMenu::create(tray_entries());
  ASSERT_TRUE(menu);
  auto& m = **menu;
  // Index 2 is where the separator stands, so the new item goes in front of it and the separator
  // moves to index 3.
  ASSERT_TRUE(m.insert(2, entry(MenuEntry::Kind::plain, "update", "Restart to update")));
  EXPECT_EQ(ids(m), (std::vector<std::string>{"open", "autostart", "update", "", "quit"}));
  // Three refusals: an id already in the menu, an index past the end of the five entries, and a
  // plain item with an empty id, which only a separator may have here.
  EXPECT_FALSE(m.insert(2, entry(MenuEntry::Kind::plain, "update", "Restart to update")));
  EXPECT_FALSE(m.insert(9, entry(MenuEntry::Kind::plain, "late", "Late")));
  EXPECT_FALSE(m.insert(0, entry(MenuEntry::Kind::plain, "", "No id")));
  EXPECT_FALSE(m.remove("nothing"));
  // A plain item has no mark, so the answer is without a value. A check item that is off has the
  // value false, which is why the next line compares with false and does not use EXPECT_FALSE.
  EXPECT_FALSE(m.is_checked("open"));
  EXPECT_EQ(m.is_checked("autostart"), false);
  // The mark is set from the login-start state when the menu opens.
  ASSERT_TRUE(m.set_checked("autostart", true));
  EXPECT_EQ(m.is_checked("autostart"), true);
  EXPECT_FALSE(m.set_checked("open", true));
  EXPECT_FALSE(m.set_checked("nothing", true));
  ASSERT_TRUE(m.remove("update"));
  EXPECT_EQ(ids(m), (std::vector<std::string>{"open", "autostart", "", "quit"}));
  // The rule against repeated ids holds for the list given at creation as well as for later
  // insertions.
  EXPECT_FALSE(Win32TrayMenu::create(
      {entry(MenuEntry::Kind::plain, "a", "A"), entry(MenuEntry::Kind::plain, "a", "B")}));
}

// Key down and key up go in one SendInput call, so that no other input can come between them. The
// keys go to whatever has the keyboard focus, so the menu must already be open.
void press(WORD key) {
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_KEYBOARD;
  input[0].ki.wVk = input[1].ki.wVk = key;
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, input, sizeof(INPUT));
}

TEST(TrayMenu, APickedCheckItemIsFlippedBeforeItsIdIsHandedOn) {
  auto menu = Win32TrayMenu::create(tray_entries());
  ASSERT_TRUE(menu);
  HWND owner = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  // This has to start before pop_up, which returns only once the menu is closed. The pause gives
  // the menu time to open. The first Down then selects "open", the second "autostart", and Return
  // picks it.
  std::thread user([] {
    std::this_thread::sleep_for(500ms);
    press(VK_DOWN);
    press(VK_DOWN);
    press(VK_RETURN);
  });
  POINT cursor{};
  GetCursorPos(&cursor);
  const std::string picked = (*menu)->pop_up(owner, cursor);
  user.join();
  DestroyWindow(owner);
  EXPECT_EQ(picked, "autostart");
  EXPECT_EQ((*menu)->is_checked("autostart"), true);
}

// Only what the tray icon calls back with; everything else is out of its reach.
class NoApp final : public App {
 public:
  Result<void> post(std::function<void()>) override { return fail("no loop"); }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  void exit(int) override {}
  Result<void> restart() override { return fail("no"); }
  std::span<const std::string> args() const override { return {}; }
  Result<std::filesystem::path> app_data_dir() const override { return fail("no"); }
  const Clock& clock() const override { return system_clock(); }
  // These return references, and there is no object here to refer to, so a call ends the test
  // program at once.
  Notifier& notifier() override { std::abort(); }
  LoginStart& login_start() override { std::abort(); }
  Installer& installer() override { std::abort(); }
  Result<std::shared_ptr<TrayMenu>> create_tray_menu(std::vector<MenuEntry>) override {
    return fail("no");
  }
  Result<TrayImage> decode_image(std::span<const std::uint8_t>) override { return fail("no"); }
  Result<void> create_tray_icon(TrayIconDefinition) override { return fail("no"); }
  Result<void> set_tray_icon_look(std::string_view, std::string, TrayImage) override {
    return fail("no");
  }
  Result<void> show_badge(Badge) override { return fail("no"); }
};

// Whether the notification area holds the icon: only then does it take a change of it.
bool in_notification_area(HWND window) {
  // The shell finds an icon by its window and id together. The structure is zeroed and NIF_TIP is
  // set, so a successful query also empties the icon's tooltip.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = Win32TrayIcon::kIconId;
  data.uFlags = NIF_TIP;
  return Shell_NotifyIconW(NIM_MODIFY, &data);
}

TEST(TrayIcon, TheIconIsInTheNotificationAreaAndReportsALeftButtonRelease) {
  NoApp app;
  std::vector<TrayEvent> events;
  TrayIconDefinition definition;
  definition.id = "main";
  definition.tooltip = "Murra";
  definition.image = TrayImage{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0xff)};
  definition.on_click = [&](App&, const TrayEvent& event) { events.push_back(event); };
  auto tray = Win32TrayIcon::create(app, std::move(definition));
  ASSERT_TRUE(tray) << tray.error().text;

  EXPECT_TRUE(in_notification_area((*tray)->window()))
      << "the icon is not in the notification area";

  // The low word of lParam is the mouse event and the high word the icon's id, as in version 4 of
  // the notify icon protocol.
  SendMessageW((*tray)->window(), Win32TrayIcon::kIconMessage, 0,
               MAKELPARAM(WM_LBUTTONUP, Win32TrayIcon::kIconId));
  SendMessageW((*tray)->window(), Win32TrayIcon::kIconMessage, 0,
               MAKELPARAM(WM_MOUSEMOVE, Win32TrayIcon::kIconId));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, TrayEvent::Kind::click);
  EXPECT_EQ(events[0].button, TrayEvent::Button::left);
  EXPECT_EQ(events[0].state, TrayEvent::ButtonState::up);
  EXPECT_EQ(events[1].kind, TrayEvent::Kind::move);
}

// The notification area hands the icon's place along; a menu opened from the keyboard there
// would otherwise open wherever the cursor was left.
TEST(TrayIcon, TheMenuOpensAtTheAnchorPointTheNotificationAreaPassesIn) {
  NoApp app;
  auto menu = Win32TrayMenu::create(tray_entries());
  ASSERT_TRUE(menu);
  TrayIconDefinition definition;
  definition.id = "main";
  definition.tooltip = "Murra";
  definition.image = TrayImage{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0xff)};
  definition.menu = std::move(*menu);
  auto tray = Win32TrayIcon::create(app, std::move(definition));
  ASSERT_TRUE(tray) << tray.error().text;
  // Puts the cursor far from the anchor at 600, 500, so that a menu opened at the cursor could not
  // pass for one opened at the anchor.
  ASSERT_TRUE(SetCursorPos(20, 20));

  RECT shown{};
  std::atomic<bool> returned = false;
  // Waits for a visible window of the system's menu class, measures it while it is still there,
  // then closes it with Escape. The flag ends the wait if the message returns without a menu
  // having been seen, since join would otherwise never finish.
  std::thread user([&] {
    HWND popup = nullptr;
    while (!returned &&
           ((popup = FindWindowW(L"#32768", nullptr)) == nullptr || !IsWindowVisible(popup))) {
      std::this_thread::yield();
    }
    if (returned) return;
    GetWindowRect(popup, &shown);
    press(VK_ESCAPE);
  });
  SendMessageW((*tray)->window(), Win32TrayIcon::kIconMessage, MAKEWPARAM(600, 500),
               MAKELPARAM(WM_CONTEXTMENU, Win32TrayIcon::kIconId));
  returned = true;
  user.join();
  // Read only after join, because the other thread writes it. The menu rises from the anchor: its
  // lower left corner is at 600, 500.
  EXPECT_EQ(shown.left, 600);
  EXPECT_EQ(shown.bottom, 500);
}

// Builds a fresh definition at each call, because create takes its definition by move. The image
// is the same each time, 1024 opaque grey pixels, so a second call gives the pixels to compare
// with.
TrayIconDefinition plain_icon() {
  TrayIconDefinition definition;
  definition.id = "main";
  definition.tooltip = "Murra";
  std::vector<std::uint8_t> grey;
  for (int i = 0; i < 32 * 32; ++i) grey.insert(grey.end(), {0x40, 0x40, 0x40, 0xff});
  definition.image = TrayImage{32, 32, std::move(grey)};
  return definition;
}

// What the notification area was asked, with the icon's pixels as they were at the call (the
// tray lets go of an icon it replaced).
struct AreaCall {
  DWORD message;
  UINT flags;
  std::wstring tip;
  TrayImage icon;
};

// The callable holds a pointer to this object, so the object must stay in place and outlive the
// tray, which still sends NIM_DELETE when it is destroyed.
struct RecordingArea {
  std::vector<AreaCall> calls;
  bool takes_icons = true;

  NotifyIconCall call() {
    return [this](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
      // Text and pixels are copied during the call. The icon handle is read for every message
      // except a delete.
      calls.push_back({message, data->uFlags, data->szTip,
                       message == NIM_DELETE ? TrayImage{} : testing::pixels_of(data->hIcon)});
      // Only an add can be refused, which is how a desktop without a notification area is played.
      return message != NIM_ADD || takes_icons;
    };
  }
  std::vector<DWORD> messages() const {
    std::vector<DWORD> out;
    for (const auto& c : calls) out.push_back(c.message);
    return out;
  }
};

// NIF_SHOWTIP is needed because version 4 icons otherwise lose the standard tooltip. An add also
// carries NIF_MESSAGE, which names the callback message; a change of look leaves that alone.
constexpr UINT kLookFlags = NIF_ICON | NIF_TIP | NIF_SHOWTIP;
constexpr UINT kAddFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;

TEST(TrayIcon, ABadgeModifiesOnlyTheIconAndTipAndARestartedExplorerGetsTheLookOfTheMoment) {
  NoApp app;
  RecordingArea area;
  const auto plain = plain_icon();
  const auto badged = draw_badge(plain.image, Badge::counted(3));
  auto tray = Win32TrayIcon::create(app, plain_icon(), area.call());
  ASSERT_TRUE(tray) << tray.error().text;
  ASSERT_EQ(area.messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION}));
  EXPECT_EQ(area.calls[0].flags, kAddFlags);
  EXPECT_EQ(area.calls[0].icon.rgba, plain.image.rgba);

  ASSERT_TRUE((*tray)->set_look("Murra \u2014 3 unread", badged));
  ASSERT_EQ(area.calls.size(), 3u);
  EXPECT_EQ(area.calls[2].message, NIM_MODIFY);
  EXPECT_EQ(area.calls[2].flags, kLookFlags);
  EXPECT_EQ(area.calls[2].tip, L"Murra \u2014 3 unread");
  EXPECT_EQ(area.calls[2].icon.width, 32);
  EXPECT_EQ(area.calls[2].icon.rgba, badged.rgba);

  // Explorer started again: the icon is added with the badge, as it is now.
  SendMessageW((*tray)->window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  // The new add is followed by NIM_SETVERSION again, because the version belongs to the added icon
  // and a restarted Explorer knows nothing of the earlier one.
  ASSERT_EQ(area.messages(),
            (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION, NIM_MODIFY, NIM_ADD, NIM_SETVERSION}));
  EXPECT_EQ(area.calls[3].flags, kAddFlags);
  EXPECT_EQ(area.calls[3].tip, L"Murra \u2014 3 unread");
  EXPECT_EQ(area.calls[3].icon.rgba, badged.rgba);

  // Cleared: the plain image and "Murra" again, by a modification too.
  ASSERT_TRUE((*tray)->set_look("Murra", plain.image));
  ASSERT_EQ(area.calls.size(), 6u);
  EXPECT_EQ(area.calls[5].message, NIM_MODIFY);
  EXPECT_EQ(area.calls[5].flags, kLookFlags);
  EXPECT_EQ(area.calls[5].tip, L"Murra");
  EXPECT_EQ(area.calls[5].icon.rgba, plain.image.rgba);

  // An image without its pixels changes nothing.
  EXPECT_FALSE((*tray)->set_look("Murra \u2014 unread", TrayImage{32, 32, {}}));
  EXPECT_EQ(area.calls.size(), 6u);
  // Destroys the tray while the recorder is still alive, so that its last request can be seen.
  tray->reset();
  EXPECT_EQ(area.messages().back(), static_cast<DWORD>(NIM_DELETE));
}

TEST(TrayIcon, WithoutANotificationAreaTheLookWaitsForTheIcon) {
  NoApp app;
  RecordingArea area;
  area.takes_icons = false;
  auto tray = Win32TrayIcon::create(app, plain_icon(), area.call());
  // A refused add does not fail the creation: the window exists and can hear later that a taskbar
  // has appeared.
  ASSERT_TRUE(tray) << tray.error().text;
  const auto dot = draw_badge(plain_icon().image, Badge::flagged());
  ASSERT_TRUE((*tray)->set_look("Murra \u2014 unread", dot));
  // The new look is accepted but only kept. No NIM_MODIFY is sent for an icon that was never
  // added, and no version is set for it either.
  EXPECT_EQ(area.messages(), std::vector<DWORD>{NIM_ADD});
  area.takes_icons = true;
  SendMessageW((*tray)->window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_EQ(area.messages(), (std::vector<DWORD>{NIM_ADD, NIM_ADD, NIM_SETVERSION}));
  EXPECT_EQ(area.calls[1].tip, L"Murra \u2014 unread");
  EXPECT_EQ(area.calls[1].icon.rgba, dot.rgba);
}

// Wine's notification area shows no tooltip or pixels that a test could read: its answers are
// what can be seen of it.
TEST(TrayIcon, TheNotificationAreaTakesTheBadgeAndItsClearing) {
  NoApp app;
  auto tray = Win32TrayIcon::create(app, plain_icon());
  ASSERT_TRUE(tray) << tray.error().text;
  for (const auto& badge : {Badge::counted(120), Badge::flagged(), Badge::cleared()}) {
    // Each badge is drawn on a fresh plain image, so that none is drawn over the one before.
    auto look = (*tray)->set_look("Murra", draw_badge(plain_icon().image, badge));
    EXPECT_TRUE(look) << look.error().text;
  }
  EXPECT_TRUE(in_notification_area((*tray)->window())) << "the icon left the notification area";
}

TEST(TrayIcon, PngsDecodeToTheirRgbaPixelsTheBuiltInTrayImageIncluded) {
  // A 1x1 PNG, fully opaque red, and a text that is no PNG at all.
  const std::uint8_t png[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
      0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto image = decode_png(png);
  ASSERT_TRUE(image) << image.error().text;
  EXPECT_EQ(image->width, 1);
  EXPECT_EQ(image->height, 1);
  // The bytes are in red, green, blue, alpha order. With red and blue swapped, this pixel would
  // read 00 00 ff ff.
  EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{0xff, 0x00, 0x00, 0xff}));
  const std::uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(decode_png(junk));
  auto tray = decode_png(std::span(embedded::tray_png, embedded::tray_png_size));
  ASSERT_TRUE(tray) << tray.error().text;
  EXPECT_EQ(tray->width, 32);
  EXPECT_EQ(tray->height, 32);
}

}  // namespace
}  // namespace murra::shell::win32
