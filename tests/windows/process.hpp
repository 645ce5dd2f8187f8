/*
 * Starts a child program for a test, waits for its exit status or for a file to appear, and ends
 * the child if it outlives its owner. A Process holds both handles from a successful
 * CreateProcessW until its destructor, so started() has to be checked before id() or wait() mean
 * anything. The waiting helpers block the calling thread up to a limit.
 */
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "shell/win32/folders.hpp"

namespace murra::shell::win32::testing {

// A child process that the test ends if it still runs when the test is done.
class Process {
 public:
  // `cwd` empty: the test's own working folder.
  Process(const std::filesystem::path& program, const std::wstring& arguments,
          const std::filesystem::path& cwd = {}) {
    // The quotes keep a path with spaces in one piece. CreateProcessW may write into this buffer,
    // hence a mutable string.
    std::wstring command_line = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                              nullptr, cwd.empty() ? nullptr : cwd.c_str(), &startup, &info_) != 0;
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (!started_) return;
    // A wait of zero only asks whether the child still runs; one ended here exits with 9.
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 9);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  bool started() const { return started_; }
  DWORD id() const { return info_.dwProcessId; }
  std::optional<DWORD> wait(std::chrono::milliseconds limit) {
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD status = 0;
    GetExitCodeProcess(info_.hProcess, &status);
    return status;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION info_{};
};

inline std::filesystem::path beside_this_test(const wchar_t* name) {
  return running_executable()->parent_path() / name;
}

inline bool wait_for_file(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  // With a limit of 120 ms it looks at about 0, 50 and 100 ms, then once more after the last
  // sleep.
  for (auto waited = 0ms; waited < limit; waited += 50ms) {
    if (std::filesystem::exists(file)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return std::filesystem::exists(file);
}

}  // namespace murra::shell::win32::testing
