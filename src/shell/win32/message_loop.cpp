/*
 * Runs the thread's message loop and lets other threads hand it functions to call. post() puts
 * work in a queue guarded by lock_ and wakes the hidden window with a message; window_proc then
 * calls drain(), so the work runs on the thread that created the window. Once ended_ is set,
 * post() refuses work that nobody would run.
 */
#include "shell/win32/message_loop.hpp"

#include "shell/win32/text.hpp"
#include "shell/win32/window_class.hpp"

namespace murra::shell::win32 {
namespace {

constexpr wchar_t kClassName[] = L"com.murraworks.desktop.main-loop";
constexpr UINT kWorkMessage = WM_APP + 1;
constexpr UINT kQuitMessage = WM_APP + 2;

}  // namespace

Result<std::unique_ptr<MessageLoop>> MessageLoop::create() {
  if (auto registered = register_window_class(kClassName, window_proc); !registered) {
    return std::unexpected(registered.error());
  }
  std::unique_ptr<MessageLoop> loop(new MessageLoop());
  loop->window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), loop.get());
  if (loop->window_ == nullptr) return fail(system_error_text(GetLastError()));
  return loop;
}

MessageLoop::~MessageLoop() {
  {
    std::lock_guard guard(lock_);
    ended_ = true;
    queue_.clear();
  }
  if (window_ != nullptr) DestroyWindow(window_);
}

Result<void> MessageLoop::post(std::function<void()> work) {
  std::lock_guard guard(lock_);
  if (ended_) return fail("the event loop has ended");
  queue_.push_back(std::move(work));
  // One message stands for the whole queue, so the system's message limit never comes near.
  if (queue_.size() == 1 && !PostMessageW(window_, kWorkMessage, 0, 0)) {
    // Taken back so that the caller's failure is true and the queue is empty again: otherwise
    // later posts would see a size above one and send no message.
    queue_.pop_back();
    return fail(system_error_text(GetLastError()));
  }
  return {};
}

void MessageLoop::quit(int status) {
  // PostQuitMessage only ends the loop of the thread that calls it, so the request travels through
  // the window to the right one.
  PostMessageW(window_, kQuitMessage, status, 0);
}

int MessageLoop::run() {
  MSG message;
  int status = 0;
  // Zero means WM_QUIT and -1 an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (message.message == WM_QUIT) status = static_cast<int>(message.wParam);
  std::lock_guard guard(lock_);
  ended_ = true;
  queue_.clear();
  return status;
}

void MessageLoop::drain() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard guard(lock_);
    // The work runs outside the lock, so an item may itself call post(). What it adds lands in the
    // emptied queue and sends a new message.
    work.swap(queue_);
  }
  for (auto& item : work) item();
}

LRESULT CALLBACK MessageLoop::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* loop = window_owner<MessageLoop>(window, message, lparam);
  if (loop != nullptr && message == kWorkMessage) {
    loop->drain();
    return 0;
  }
  if (message == kQuitMessage) {
    PostQuitMessage(static_cast<int>(wparam));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace murra::shell::win32
