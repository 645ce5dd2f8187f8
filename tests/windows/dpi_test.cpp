// The fall-backs that Windows 10 before 1703 takes, where user32 lacks the per-monitor DPI calls:
// Wine has them all, so each fall-back is checked against the call it stands in for.
#include "shell/win32/dpi.hpp"

#include <gtest/gtest.h>

namespace murra::shell::win32 {
namespace {

// What a system before 1703 offers: shcore's per-monitor calls, or (before 8.1) none at all.
DpiCalls without_user32_calls(bool with_shcore) {
  DpiCalls calls = DpiCalls::here();
  calls.set_awareness_context = nullptr;
  calls.dpi_for_window = nullptr;
  calls.dpi_for_system = nullptr;
  calls.metrics_for_dpi = nullptr;
  calls.adjust_rect_for_dpi = nullptr;
  if (!with_shcore) {
    calls.set_awareness = nullptr;
    calls.dpi_for_monitor = nullptr;
  }
  return calls;
}

TEST(Dpi, TheFallBacksAnswerAsTheNewerCallsDo) {
  ASSERT_NE(DpiCalls::here().dpi_for_window, nullptr) << "the newer calls are the reference";
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  const UINT dpi = GetDpiForSystem();
  for (bool with_shcore : {true, false}) {
    SCOPED_TRACE(with_shcore);
    const DpiCalls calls = without_user32_calls(with_shcore);
    EXPECT_EQ(system_dpi(calls), dpi);
    EXPECT_EQ(window_dpi(window, calls), GetDpiForWindow(window));
    for (int metric : {SM_CXICON, SM_CXSMICON, SM_CYCAPTION}) {
      EXPECT_EQ(system_metric_for_dpi(metric, dpi, calls), GetSystemMetricsForDpi(metric, dpi));
      EXPECT_EQ(system_metric_for_dpi(metric, 2 * dpi, calls), 2 * GetSystemMetrics(metric));
    }
    RECT fallback{0, 0, 1100, 760};
    RECT reference = fallback;
    adjust_window_rect_for_dpi(fallback, WS_OVERLAPPEDWINDOW, 0, dpi, calls);
    AdjustWindowRectExForDpi(&reference, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
    EXPECT_TRUE(EqualRect(&fallback, &reference));
    // At twice the scale the frame grows and the client area is kept.
    RECT scaled{0, 0, 1100, 760};
    adjust_window_rect_for_dpi(scaled, WS_OVERLAPPEDWINDOW, 0, 2 * dpi, calls);
    EXPECT_EQ(scaled.top, 2 * reference.top);
    EXPECT_EQ(scaled.right - scaled.left - 1100, 2 * (reference.right - reference.left - 1100));
  }
  DestroyWindow(window);
}

}  // namespace
}  // namespace murra::shell::win32
