#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "shell/error.hpp"

namespace murra::shell::win32 {

// The main thread's message loop, with work posted to it from any thread through a hidden
// message-only window. Posted work runs first in first out and is never waited for.
class MessageLoop {
 public:
  // On the thread that will run the loop.
  static Result<std::unique_ptr<MessageLoop>> create();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;
  ~MessageLoop();

  // Any thread. Fails once the loop has ended.
  Result<void> post(std::function<void()> work);
  // Any thread: the loop ends after the messages already queued, and run() returns `status`.
  void quit(int status);
  // Runs until quit(); later posts fail and work still queued is dropped.
  int run();

 private:
  MessageLoop() = default;
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void drain();

  HWND window_ = nullptr;
  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
  bool ended_ = false;
};

}  // namespace murra::shell::win32
