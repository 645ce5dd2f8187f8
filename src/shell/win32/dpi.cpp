/*
 * Makes the process DPI-aware and answers DPI questions with the newest call the running system
 * offers. One table of function pointers is filled on first use and shared from then on; a null
 * pointer in it means that the system lacks the call. The functions that take the table test the
 * pointer they want, then fall back to older calls, down to plain ones that know just the system's
 * DPI. Sizes for another DPI are then scaled in proportion from that one.
 */
#include "shell/win32/dpi.hpp"

namespace murra::shell::win32 {
namespace {

// The values of PROCESS_PER_MONITOR_DPI_AWARE and MDT_EFFECTIVE_DPI.
constexpr int kPerMonitorAware = 2;
constexpr int kEffectiveDpi = 0;

template <typename Function>
void find(HMODULE module, const char* name, Function& out) {
  // With no module, `out` keeps its null default and so reads as a missing call.
  if (module == nullptr) return;
  // Through void*: GetProcAddress's type has no parameters, which the compiler would flag.
  out = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

DpiCalls look_up() {
  DpiCalls calls;
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  find(user32, "SetProcessDpiAwarenessContext", calls.set_awareness_context);
  find(user32, "GetDpiForWindow", calls.dpi_for_window);
  find(user32, "GetDpiForSystem", calls.dpi_for_system);
  find(user32, "GetSystemMetricsForDpi", calls.metrics_for_dpi);
  find(user32, "AdjustWindowRectExForDpi", calls.adjust_rect_for_dpi);
  if (calls.set_awareness_context == nullptr || calls.dpi_for_window == nullptr) {
    // Kept loaded for the rest of the run, as an import would be.
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    find(shcore, "SetProcessDpiAwareness", calls.set_awareness);
    find(shcore, "GetDpiForMonitor", calls.dpi_for_monitor);
  }
  return calls;
}

}  // namespace

const DpiCalls& DpiCalls::here() {
  // A function-local static is filled once, even when several threads arrive together.
  static const DpiCalls calls = look_up();
  return calls;
}

void make_process_dpi_aware(const DpiCalls& calls) {
  if (calls.set_awareness_context &&
      calls.set_awareness_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    return;
  }
  // Reached also when the newer call exists but refuses, as it does once the process's awareness
  // has been set.
  if (calls.set_awareness && SUCCEEDED(calls.set_awareness(kPerMonitorAware))) return;
  SetProcessDPIAware();
}

UINT system_dpi(const DpiCalls& calls) {
  if (calls.dpi_for_system) return calls.dpi_for_system();
  UINT dpi = 96;
  if (HDC screen = GetDC(nullptr)) {
    if (int pixels = GetDeviceCaps(screen, LOGPIXELSX); pixels > 0) dpi = static_cast<UINT>(pixels);
    ReleaseDC(nullptr, screen);
  }
  return dpi;
}

UINT window_dpi(HWND window, const DpiCalls& calls) {
  if (calls.dpi_for_window) {
    // Zero means that the window handle was not valid; the older ways are tried then.
    if (UINT dpi = calls.dpi_for_window(window); dpi != 0) return dpi;
  }
  if (calls.dpi_for_monitor) {
    UINT x = 0;
    UINT y = 0;
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (SUCCEEDED(calls.dpi_for_monitor(monitor, kEffectiveDpi, &x, &y)) && x != 0) return x;
  }
  return system_dpi(calls);
}

int system_metric_for_dpi(int metric, UINT dpi, const DpiCalls& calls) {
  // Without the newer call the value is scaled: 16 at a system DPI of 96 becomes 24 at 144.
  if (calls.metrics_for_dpi) return calls.metrics_for_dpi(metric, dpi);
  // The older call answers at the system's DPI.
  return MulDiv(GetSystemMetrics(metric), static_cast<int>(dpi),
                static_cast<int>(system_dpi(calls)));
}

void adjust_window_rect_for_dpi(RECT& rect, DWORD style, DWORD ex_style, UINT dpi,
                                const DpiCalls& calls) {
  if (calls.adjust_rect_for_dpi && calls.adjust_rect_for_dpi(&rect, style, FALSE, ex_style, dpi)) {
    return;
  }
  // The frame at the system's DPI, scaled to the one asked for.
  RECT frame{0, 0, 0, 0};
  // An empty rectangle comes back as the frame alone, left and top negative, so adding the sides
  // grows `rect`. From 96 to 144, a left of -8 becomes -12. On failure `rect` stays as it was.
  if (!AdjustWindowRectEx(&frame, style, FALSE, ex_style)) return;
  const int to = static_cast<int>(dpi);
  const int from = static_cast<int>(system_dpi(calls));
  rect.left += MulDiv(frame.left, to, from);
  rect.top += MulDiv(frame.top, to, from);
  rect.right += MulDiv(frame.right, to, from);
  rect.bottom += MulDiv(frame.bottom, to, from);
}

}  // namespace murra::shell::win32
