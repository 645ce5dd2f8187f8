/*
 * Builds the real main window over a fake web view and drives it with window messages and direct
 * calls, then compares what the window and the fake hold. Most tests start from make_main_window,
 * whose callbacks write into the same Made object that the test reads afterwards. Messages go out
 * with SendMessageW, which returns only once the window has handled them, so results can be
 * checked on the next line. The dark frame and outer size tests call free functions and open no
 * window.
 */
#include "shell/win32/main_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_web_view.hpp"
#include "lib/main_window.hpp"
#include "lib/settings.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/win32/text.hpp"

namespace murra::shell::win32 {
namespace {

SIZE client_size(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return SIZE{client.right - client.left, client.bottom - client.top};
}

// Stays at one heap address because the callbacks keep a raw pointer to it. The window is declared
// last so that it is released first, while the lists its callbacks write to still exist.
struct Made {
  testing::FakeWebViewState web;
  std::vector<WindowEvent::Kind> events;
  bool veto = true;
  std::vector<HWND> buttons;
  std::vector<HWND> rescaled;
  std::shared_ptr<Win32Window> window;
};

// A failed creation is reported here but still returns an object with a null window, so each
// caller asserts on the window before using it.
std::unique_ptr<Made> make_main_window() {
  auto made = std::make_unique<Made>();
  auto* raw = made.get();
  Win32Window::Callbacks callbacks{
      .on_event =
          [raw](Win32Window& window, WindowEvent& event) {
            // Recorded before the veto is looked at, so vetoed and accepted closes both leave an
            // entry.
            raw->events.push_back(event.kind);
            if (raw->veto) {
              event.veto_close = true;
              (void)window.hide();
            }
          },
      .on_session_end = {},
      .on_taskbar_button = [raw](HWND window) { raw->buttons.push_back(window); },
      .on_scale_changed = [raw](HWND window) { raw->rescaled.push_back(window); },
  };
  // The invoke handler answers with the page address in quotes, which lets a test see which
  // address reached it.
  auto window = Win32Window::create(
      main_window_definition(), kIdentifier, std::move(callbacks),
      [](Invoke call) -> InvokeResult { return "\"" + call.page_url + "\""; },
      testing::fake_web_view(made->web));
  EXPECT_TRUE(window) << window.error().text;
  if (window) made->window = std::move(*window);
  return made;
}

// Sizes are logical and scale with the monitor: 1100 by 760 is exact at 96 dpi and becomes 1650 by
// 1140 at 144.
TEST(MainWindow, OpensHiddenAtItsLogicalSizeOnTheDarkBackgroundWithTheWebViewFillingIt) {
  auto made = make_main_window();
  ASSERT_TRUE(made->window);
  HWND handle = made->window->handle();
  EXPECT_FALSE(IsWindowVisible(handle));
  EXPECT_EQ(*made->window->is_visible(), false);
  const SIZE size = client_size(handle);
  const UINT dpi = GetDpiForWindow(handle);
  EXPECT_EQ(size.cx, MulDiv(1100, dpi, 96));
  EXPECT_EQ(size.cy, MulDiv(760, dpi, 96));
  EXPECT_EQ(made->web.bounds.right, size.cx);
  EXPECT_EQ(made->web.bounds.bottom, size.cy);
  EXPECT_EQ(made->web.url, start_url());

  LOGBRUSH brush{};
  auto background = reinterpret_cast<HBRUSH>(GetClassLongPtrW(handle, GCLP_HBRBACKGROUND));
  ASSERT_NE(GetObjectW(background, sizeof brush, &brush), 0);
  EXPECT_EQ(brush.lbColor, RGB(19, 19, 19));
  wchar_t title[32] = {};
  GetWindowTextW(handle, title, 32);
  EXPECT_STREQ(title, L"Murra");
}

TEST(MainWindow, CannotBeMadeSmallerThanItsMinimumAndTheWebViewFollowsResizes) {
  auto made = make_main_window();
  ASSERT_TRUE(made->window);
  HWND handle = made->window->handle();
  // The 100 by 100 asked for is an outer size, while the minimum checked below is of the client
  // area: 420 by 520 at 96 dpi, 525 by 650 at 120.
  SetWindowPos(handle, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const UINT dpi = GetDpiForWindow(handle);
  const SIZE size = client_size(handle);
  EXPECT_EQ(size.cx, MulDiv(420, dpi, 96));
  EXPECT_EQ(size.cy, MulDiv(520, dpi, 96));
  EXPECT_EQ(made->web.bounds.right, size.cx);
  EXPECT_EQ(made->web.bounds.bottom, size.cy);
}

// What the fake system below was asked for, and which attributes it knows.
struct Attributes {
  std::vector<DWORD> known;
  std::vector<std::pair<DWORD, BOOL>> asked;
};
// The fake is a plain function without room for state of its own, so it finds the current row's
// record through this pointer. It must be set before the fake is called.
Attributes* attributes = nullptr;

// An attribute is noted before it is accepted or refused, so refused attempts show up in the order
// too. A value of another size than BOOL is refused without being noted.
HRESULT WINAPI fake_set_attribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
  if (size != sizeof(BOOL)) return E_INVALIDARG;
  attributes->asked.emplace_back(attribute, *static_cast<const BOOL*>(value));
  const auto& known = attributes->known;
  return std::find(known.begin(), known.end(), attribute) != known.end() ? S_OK : E_INVALIDARG;
}

TEST(MainWindow, ADarkTitleBarTakesTheOlderAttributeWhereTheNewerIsRefused) {
  struct Row {
    std::vector<DWORD> known;
    std::vector<DWORD> asked;
    bool set;
  };
  const Row rows[] = {
      {{20}, {20}, true},      // Windows 10 2004 and later, Windows 11
      {{19}, {20, 19}, true},  // Windows 10 1809 to 1909
      {{}, {20, 19}, false},   // older: the frame stays as it is
  };
  for (const auto& row : rows) {
    // Lives for one row only, hence the pointer is cleared after the loop.
    Attributes seen{row.known, {}};
    attributes = &seen;
    auto set = set_dark_frame(nullptr, true, fake_set_attribute);
    EXPECT_EQ(bool(set), row.set);
    if (!set) {
      EXPECT_EQ(set.error().text, hresult_text(E_INVALIDARG));
    }
    std::vector<DWORD> asked;
    for (auto [attribute, value] : seen.asked) {
      asked.push_back(attribute);
      EXPECT_EQ(value, TRUE);
    }
    EXPECT_EQ(asked, row.asked);
  }
  attributes = nullptr;
}

// The taskbar tells a window that it made its button by a message of its own.
TEST(MainWindow, TheTaskbarsWordOnANewButtonIsHandedOn) {
  auto made = make_main_window();
  ASSERT_TRUE(made->window);
  HWND handle = made->window->handle();
  // Registering the same text again gives the same message number, so this reaches the window
  // under the number it knows.
  SendMessageW(handle, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
  EXPECT_EQ(made->buttons, std::vector<HWND>{handle});
  // Announces a new taskbar, not a button, so the count must stay at one.
  SendMessageW(handle, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_EQ(made->buttons.size(), 1u);
}

// On a monitor of another scale the window takes the size the system suggests, and says so, so
// that what is drawn at its scale (the taskbar badge) is drawn again.
TEST(MainWindow, ANewScaleTakesTheSuggestedSizeAndIsHandedOn) {
  auto made = make_main_window();
  ASSERT_TRUE(made->window);
  HWND handle = made->window->handle();
  // An outer rectangle of 960 by 640, compared with GetWindowRect rather than the client area.
  RECT suggested{40, 30, 40 + 960, 30 + 640};
  SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT now{};
  GetWindowRect(handle, &now);
  EXPECT_EQ(now.right - now.left, 960);
  EXPECT_EQ(now.bottom - now.top, 640);
  EXPECT_EQ(made->rescaled, std::vector<HWND>{handle});
}

TEST(MainWindow, OuterSizeScalesTheClientAreaWithTheMonitorsDpi) {
  for (UINT dpi : {96u, 120u, 144u, 192u}) {
    // A client area of nothing leaves the frame alone; subtracting it makes the check independent
    // of border and caption sizes.
    const SIZE frame = outer_size_for(0, 0, dpi);
    const SIZE outer = outer_size_for(1100, 760, dpi);
    EXPECT_EQ(outer.cx - frame.cx, MulDiv(1100, dpi, 96)) << dpi;
    EXPECT_EQ(outer.cy - frame.cy, MulDiv(760, dpi, 96)) << dpi;
  }
}

TEST(MainWindow, ShowMainWindowStepsShowAndFocusItAndAVetoedCloseOnlyHidesIt) {
  auto made = make_main_window();
  ASSERT_TRUE(made->window);
  auto& window = *made->window;
  // Minimized first, so that restore has something to undo.
  ShowWindow(window.handle(), SW_MINIMIZE);
  EXPECT_TRUE(window.restore());
  EXPECT_TRUE(window.show());
  // Showing the window is when a page left stopped after its crashes comes back.
  EXPECT_EQ(made->web.reload_asks, 1);
  (void)window.focus(std::nullopt);
  EXPECT_FALSE(IsIconic(window.handle()));
  EXPECT_EQ(*window.is_visible(), true);
  EXPECT_EQ(*window.is_focused(), true);
  EXPECT_TRUE(window.request_user_attention());

  SendMessageW(window.handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(made->events, std::vector{WindowEvent::Kind::close_requested});
  ASSERT_TRUE(window.alive());
  // Dereferenced, this is the visibility itself; after the real close below, the undereferenced
  // check asks whether there is an answer at all.
  EXPECT_EQ(*window.is_visible(), false);

  // With the veto off the same message destroys the window, though the shared pointer still holds
  // the object. Calls on it must then fail rather than act.
  made->veto = false;
  SendMessageW(window.handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(window.alive());
  EXPECT_FALSE(window.show());
  EXPECT_FALSE(window.is_visible());
}

TEST(MainWindow, ScriptsGoToTheWebViewAndTheBridgeHandsOverThePagesAddress) {
  auto made = make_main_window();
  ASSERT_TRUE(made->window);
  EXPECT_TRUE(made->window->evaluate_script("window.dispatchEvent(new Event('murra:opened'))"));
  EXPECT_EQ(made->web.scripts.size(), 1u);

  // The args field is JSON text inside a JSON string, so one level of escaping has to come off.
  // The address is passed beside the message, not read from it.
  auto call = read_bridge_call(
      R"({"murra":1,"id":3,"command":"update_status","args":"{\"a\":1}","bytes":false})", "main",
      "https://app.example/calls");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->invoke.command, "update_status");
  EXPECT_EQ(call->invoke.args_json, R"({"a":1})");
  EXPECT_EQ(call->invoke.page_url, "https://app.example/calls");
  auto answer = made->web.on_invoke(call->invoke);
  EXPECT_EQ(*answer, "\"https://app.example/calls\"");
}

TEST(MainWindow, TheThemeReachesThePageFromTheStartAndOnEachChange) {
  auto made = make_main_window();
  ASSERT_TRUE(made->window);
  // Dark is already there before any set_theme call, so the page's first theme comes from
  // creation.
  EXPECT_EQ(made->web.color_schemes, std::vector<Theme>{Theme::dark});
  (void)made->window->set_theme(Theme::light);
  (void)made->window->set_theme(Theme::system);
  EXPECT_EQ(made->web.color_schemes,
            (std::vector<Theme>{Theme::dark, Theme::light, Theme::system}));
  auto result = made->window->set_theme(Theme::dark);
  EXPECT_TRUE(result) << result.error().text;
}

}  // namespace
}  // namespace murra::shell::win32
