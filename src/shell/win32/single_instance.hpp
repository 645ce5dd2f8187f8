#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"

namespace murra::shell::win32 {

// A later start of the program, as the running instance hears of it.
struct SecondStart {
  std::vector<std::string> args;  // its command line, the program's path first
  std::string cwd;                // its working directory
};

// One running instance per user session: a named mutex says whether one runs, and a
// message-only window of a class named after the application receives a later start's command
// line. The handler runs on the thread that acquired the guard, from its message loop.
class SingleInstance {
 public:
  using Handler = std::function<void(SecondStart)>;

  // Null when another instance runs: it has been handed this start's command line and allowed
  // to take the foreground, and the caller ends the process with status 0.
  static Result<std::unique_ptr<SingleInstance>> acquire(std::string_view identifier,
                                                         Handler handler);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

 private:
  SingleInstance(HANDLE mutex, Handler handler);
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HANDLE mutex_;
  HWND window_ = nullptr;
  Handler handler_;
};

}  // namespace murra::shell::win32
