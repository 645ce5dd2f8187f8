#pragma once

#include <windows.h>

namespace murra::shell::win32 {

// The per-monitor DPI calls, looked up at run time: user32 has them from Windows 10 1703 (some
// from 1607), shcore has the older per-monitor ones from 8.1. A program that imported them would
// not start at all where they are missing.
struct DpiCalls {
  BOOL(WINAPI* set_awareness_context)(DPI_AWARENESS_CONTEXT) = nullptr;
  UINT(WINAPI* dpi_for_window)(HWND) = nullptr;
  UINT(WINAPI* dpi_for_system)() = nullptr;
  int(WINAPI* metrics_for_dpi)(int, UINT) = nullptr;
  BOOL(WINAPI* adjust_rect_for_dpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
  // shcore: SetProcessDpiAwareness and GetDpiForMonitor, whose enums are passed as int.
  HRESULT(WINAPI* set_awareness)(int) = nullptr;
  HRESULT(WINAPI* dpi_for_monitor)(HMONITOR, int, UINT*, UINT*) = nullptr;

  // Those this system has, looked up once.
  static const DpiCalls& here();
};

// Before any window: sizes are then in physical pixels on every monitor, as far as the system can.
void make_process_dpi_aware(const DpiCalls& calls = DpiCalls::here());
UINT system_dpi(const DpiCalls& calls = DpiCalls::here());
UINT window_dpi(HWND window, const DpiCalls& calls = DpiCalls::here());
int system_metric_for_dpi(int metric, UINT dpi, const DpiCalls& calls = DpiCalls::here());
// Grows a client rectangle by the frame of a window of these styles at `dpi`.
void adjust_window_rect_for_dpi(RECT& rect, DWORD style, DWORD ex_style, UINT dpi,
                                const DpiCalls& calls = DpiCalls::here());

}  // namespace murra::shell::win32
