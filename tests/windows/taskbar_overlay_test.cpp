#include "shell/win32/taskbar_overlay.hpp"

#include <gtest/gtest.h>
#include <objbase.h>

#include <optional>
#include <string>
#include <vector>

#include "icon_pixels.hpp"
#include "shell/report.hpp"

namespace murra::shell::win32 {
namespace {

// What the taskbar was asked, with the overlay's pixels as they were at the call.
struct Overlay {
  HWND window;
  TrayImage icon;  // none for a null icon
  std::optional<std::wstring> description;
};

struct RecordingTaskbar {
  std::vector<Overlay> calls;
  int connections = 0;
  bool reachable = true;
  HRESULT answer = S_OK;

  TaskbarOverlay::Connect connect() {
    return [this]() -> Result<std::unique_ptr<TaskbarOverlay::Taskbar>> {
      ++connections;
      if (!reachable) return fail("cannot reach the taskbar: no taskbar here");
      return std::unique_ptr<TaskbarOverlay::Taskbar>(new Recorder(*this));
    };
  }

 private:
  struct Recorder final : TaskbarOverlay::Taskbar {
    explicit Recorder(RecordingTaskbar& owner) : owner(owner) {}
    HRESULT set_overlay_icon(HWND window, HICON icon, const wchar_t* description) override {
      owner.calls.push_back(
          {window, icon ? testing::pixels_of(icon) : TrayImage{},
           description ? std::optional<std::wstring>(description) : std::nullopt});
      return owner.answer;
    }
    RecordingTaskbar& owner;
  };
};

struct Windows {
  HWND shown = CreateWindowExW(0, L"STATIC", L"shown", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                               200, nullptr, nullptr, nullptr, nullptr);
  HWND hidden = CreateWindowExW(0, L"STATIC", L"hidden", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200,
                                nullptr, nullptr, nullptr, nullptr);
  ~Windows() {
    DestroyWindow(shown);
    DestroyWindow(hidden);
  }
  std::vector<HWND> both() const { return {shown, hidden}; }
};

int small_icon_size() {
  return GetSystemMetrics(SM_CXSMICON);
}

TEST(TaskbarOverlay, TheBadgeGoesOnTheButtonsThereAreAndOnEachNewOne) {
  Windows windows;
  RecordingTaskbar taskbar;
  TaskbarOverlay overlay(taskbar.connect());
  // Nothing to take away before a badge was shown: the taskbar is not even reached.
  EXPECT_TRUE(overlay.show(Badge::cleared(), windows.both()));
  overlay.button_created(windows.shown);
  EXPECT_EQ(taskbar.connections, 0);
  EXPECT_TRUE(taskbar.calls.empty());

  const int size = small_icon_size();
  const std::pair<Badge, std::wstring> shown[] = {
      {Badge::counted(3), L"3 unread"},
      {Badge::counted(120), L"99+ unread"},
      {Badge::flagged(), L"unread"},
  };
  for (const auto& [badge, description] : shown) {
    ASSERT_TRUE(overlay.show(badge, windows.both()));
    // The hidden window has no button to show it on.
    ASSERT_EQ(taskbar.calls.size(), 1u) << description;
    const auto call = taskbar.calls[0];
    taskbar.calls.clear();
    EXPECT_EQ(call.window, windows.shown);
    EXPECT_EQ(call.description, description);
    EXPECT_EQ(call.icon.width, size);
    EXPECT_EQ(call.icon.rgba, draw_badge_icon(size, badge).rgba) << description;
  }
  // The hidden window is shown: its new button gets the badge.
  overlay.button_created(windows.hidden);
  ASSERT_EQ(taskbar.calls.size(), 1u);
  EXPECT_EQ(taskbar.calls[0].window, windows.hidden);
  EXPECT_EQ(taskbar.calls[0].description, L"unread");
  taskbar.calls.clear();

  ASSERT_TRUE(overlay.show(Badge::cleared(), windows.both()));
  ASSERT_EQ(taskbar.calls.size(), 1u);
  EXPECT_EQ(taskbar.calls[0].window, windows.shown);
  EXPECT_TRUE(taskbar.calls[0].icon.rgba.empty()) << "a cleared badge is a null icon";
  EXPECT_EQ(taskbar.calls[0].description, std::nullopt);
  taskbar.calls.clear();
  // A new button has no overlay to take away.
  overlay.button_created(windows.shown);
  EXPECT_TRUE(taskbar.calls.empty());
  EXPECT_EQ(taskbar.connections, 1);
}

// A window moved to a monitor of another scale: its badge is drawn again at the window's size,
// and nothing is asked for a hidden window or when there is no badge.
TEST(TaskbarOverlay, ANewScaleDrawsTheBadgeAgain) {
  Windows windows;
  RecordingTaskbar taskbar;
  TaskbarOverlay overlay(taskbar.connect());
  overlay.scale_changed(windows.shown);
  EXPECT_TRUE(taskbar.calls.empty());
  ASSERT_TRUE(overlay.show(Badge::counted(7), windows.both()));
  taskbar.calls.clear();
  overlay.scale_changed(windows.hidden);
  EXPECT_TRUE(taskbar.calls.empty());
  overlay.scale_changed(windows.shown);
  ASSERT_EQ(taskbar.calls.size(), 1u);
  EXPECT_EQ(taskbar.calls[0].window, windows.shown);
  EXPECT_EQ(taskbar.calls[0].description, L"7 unread");
  EXPECT_EQ(taskbar.calls[0].icon.width, small_icon_size());
  EXPECT_EQ(taskbar.calls[0].icon.rgba, draw_badge_icon(small_icon_size(), Badge::counted(7)).rgba);
}

TEST(TaskbarOverlay, AFailureIsToldOnceAndANewButtonTriesAgain) {
  Windows windows;
  RecordingTaskbar taskbar;
  taskbar.reachable = false;
  std::vector<std::string> lines;
  set_report_sink([&](std::string_view line) { lines.emplace_back(line); });
  TaskbarOverlay overlay(taskbar.connect());

  auto first = overlay.show(Badge::counted(3), windows.both());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text, "cannot reach the taskbar: no taskbar here");
  // Said once: the next changes fail without a word.
  EXPECT_TRUE(overlay.show(Badge::counted(4), windows.both()));
  taskbar.reachable = true;
  EXPECT_TRUE(overlay.show(Badge::counted(5), windows.both()));
  ASSERT_EQ(taskbar.calls.size(), 1u);
  EXPECT_EQ(taskbar.calls[0].description, L"5 unread");

  taskbar.answer = E_FAIL;
  auto refused = overlay.show(Badge::counted(6), windows.both());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("the taskbar took no overlay: "))
      << refused.error().text;
  EXPECT_TRUE(overlay.show(Badge::counted(7), windows.both()));
  EXPECT_TRUE(lines.empty());
  // A new button tries again, and says so on standard error when that fails too.
  overlay.button_created(windows.shown);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("Couldn't show the badge on the taskbar: the taskbar took no "
                           "overlay: "))
      << lines[0];
  taskbar.answer = S_OK;
  overlay.button_created(windows.shown);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(taskbar.calls.back().description, L"7 unread");
  // After a success a failure is told again.
  taskbar.answer = E_FAIL;
  EXPECT_FALSE(overlay.show(Badge::counted(8), windows.both()));
  set_report_sink(nullptr);
}

// Wine's taskbar shows no overlay: what can be seen is how the system's taskbar list answers.
TEST(TaskbarOverlay, TheSystemsTaskbarListTakesTheBadgeAndItsClearing) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Windows windows;
  auto taskbar = TaskbarOverlay::system_taskbar();
  ASSERT_TRUE(taskbar) << taskbar.error().text;
  TaskbarOverlay overlay;
  for (const auto& badge :
       {Badge::counted(3), Badge::counted(100), Badge::flagged(), Badge::cleared()}) {
    auto shown = overlay.show(badge, windows.both());
    EXPECT_TRUE(shown) << shown.error().text;
  }
  overlay.button_created(windows.shown);
}

}  // namespace
}  // namespace murra::shell::win32
