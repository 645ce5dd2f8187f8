/*
 * Lets one process per identifier and session keep running and passes the command line of later
 * starts to it. A named mutex decides who is first: acquire() gives that process an object with a
 * hidden message-only window. A later start finds the window by its class name, sends its
 * directory and command line with WM_COPYDATA and gets a null pointer, the sign that it may exit.
 * The handler is called from window_proc, so the first process must run a message loop on the
 * thread that called acquire().
 */
#include "shell/win32/single_instance.hpp"

#include <shellapi.h>

#include <chrono>
#include <thread>

#include "shell/win32/text.hpp"
#include "shell/win32/window_class.hpp"

namespace murra::shell::win32 {
namespace {

// Marks our hand-over among whatever else might send WM_COPYDATA.
constexpr ULONG_PTR kCommandLineMessage = 0x4d524131;  // "MRA1"
// How long a later start waits for the running instance's window to exist and to answer.
constexpr auto kHandOverTime = std::chrono::seconds(10);

// "Local\" limits the name to the login session, so two users logged in at once each get their own
// instance.
std::wstring mutex_name(std::string_view identifier) {
  return L"Local\\" + widen(identifier) + L".single-instance";
}
std::wstring class_name(std::string_view identifier) {
  return widen(identifier) + L".single-instance";
}

std::wstring current_directory() {
  // Asked with no buffer, the call returns the length including the closing NUL; the second call
  // returns it without, and resize() cuts the NUL off. Left in, it would stand before the
  // separator and the receiver would read an empty command line.
  std::wstring buffer(GetCurrentDirectoryW(0, nullptr), L'\0');
  DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  buffer.resize(length);
  return buffer;
}

// The payload: the working directory, a NUL, then the command line as the system gave it.
bool hand_over(HWND window) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // The running instance brings its window forward; the system lets it only with our consent.
  AllowSetForegroundWindow(owner);
  std::wstring payload = current_directory();
  payload.push_back(L'\0');
  payload += GetCommandLineW();
  COPYDATASTRUCT data{kCommandLineMessage, static_cast<DWORD>(payload.size() * sizeof(wchar_t)),
                      payload.data()};
  DWORD_PTR answer = 0;
  auto timeout = static_cast<UINT>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kHandOverTime).count());
  // Waits until the other process has handled the message, which also keeps the payload alive long
  // enough. Delivery alone is not enough: a window that does not take the message answers 0, and
  // that counts as a failure.
  return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG, timeout, &answer) != 0 &&
         answer == TRUE;
}

SecondStart parse_payload(const COPYDATASTRUCT& data) {
  // With "C:\a", a NUL and "m.exe x" there are 12 characters: the split is at 4, the directory is
  // the first 4 and the command line starts at 5.
  std::wstring_view payload(static_cast<const wchar_t*>(data.lpData),
                            data.cbData / sizeof(wchar_t));
  SecondStart start;
  size_t split = payload.find(L'\0');
  // Without a NUL the whole payload is the directory and there are no arguments.
  if (split == std::wstring_view::npos) split = payload.size();
  start.cwd = narrow(payload.substr(0, split));
  std::wstring command_line(split < payload.size() ? payload.substr(split + 1) : L"");
  // For an empty string CommandLineToArgvW would return this process's own path, so it is not
  // asked.
  if (!command_line.empty()) {
    int count = 0;
    if (wchar_t** argv = CommandLineToArgvW(command_line.c_str(), &count)) {
      for (int i = 0; i < count; ++i) start.args.push_back(narrow(argv[i]));
      // The array and its strings are one block, freed by a single call.
      LocalFree(argv);
    }
  }
  return start;
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::string_view identifier,
                                                                Handler handler) {
  const std::wstring mutex = mutex_name(identifier);
  const std::wstring window_class = class_name(identifier);
  const auto deadline = std::chrono::steady_clock::now() + kHandOverTime;
  // The running instance may still be creating its window, or may be ending: try again briefly.
  for (;;) {
    // Ownership is not requested: only the existence of the name counts, and the system removes it
    // with the last handle, even after a crash.
    HANDLE handle = CreateMutexW(nullptr, FALSE, mutex.c_str());
    if (handle == nullptr) return fail(system_error_text(GetLastError()));
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      // The object owns the mutex handle from here, so the failures below give the name up again.
      std::unique_ptr<SingleInstance> guard(new SingleInstance(handle, std::move(handler)));
      auto registered = register_window_class(window_class.c_str(), window_proc);
      if (!registered) return std::unexpected(registered.error());
      guard->window_ = CreateWindowExW(0, window_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                       nullptr, GetModuleHandleW(nullptr), guard.get());
      if (guard->window_ == nullptr) return fail(system_error_text(GetLastError()));
      return guard;
    }
    // Closed before waiting: a handle kept here would hold the name after the running instance
    // ended, and this start could never become the first.
    CloseHandle(handle);
    if (HWND running = FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr)) {
      if (hand_over(running)) return nullptr;
    }
    // Checked after an attempt, so at least one is made. An attempt may itself wait up to
    // kHandOverTime, so the whole can take longer than the deadline.
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("the running instance did not take this start's command line");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SingleInstance::SingleInstance(HANDLE mutex, Handler handler)
    : mutex_(mutex), handler_(std::move(handler)) {}

SingleInstance::~SingleInstance() {
  // The window goes before the name, so whoever creates the mutex next does not meet this window.
  // A start that comes in between finds no window and tries again.
  if (window_ != nullptr) DestroyWindow(window_);
  CloseHandle(mutex_);
}

LRESULT CALLBACK SingleInstance::window_proc(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  auto* guard = window_owner<SingleInstance>(window, message, lparam);
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // FALSE tells the sender that its command line was not taken.
    if (guard == nullptr || data == nullptr || data->dwData != kCommandLineMessage) return FALSE;
    // The sender is blocked until this returns, so a slow handler can run into its timeout.
    if (guard->handler_) guard->handler_(parse_payload(*data));
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace murra::shell::win32
