// Starts like the program does: takes the single-instance guard, or hands its command line to
// the instance that holds it. Usage: single_instance_driver IDENTIFIER RECORD [ARGS…]
// The first instance creates RECORD.ready once it holds the guard, writes the first later
// start's working directory and arguments (one per line, UTF-8) to RECORD and ends with 0.
// A later start ends with 0 after handing over; 2 means the guard failed, 3 that no later start
// came within a minute.
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "shell/win32/single_instance.hpp"
#include "shell/win32/text.hpp"

using murra::shell::win32::narrow;
using murra::shell::win32::SecondStart;
using murra::shell::win32::SingleInstance;

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 64;
  const std::filesystem::path record = argv[2];
  const std::filesystem::path part = record.wstring() + L".part";
  const std::filesystem::path ready = record.wstring() + L".ready";
  auto guard = SingleInstance::acquire(narrow(argv[1]), [&](SecondStart start) {
    std::ofstream out(part, std::ios::binary);
    out << start.cwd << '\n';
    for (const std::string& arg : start.args) out << arg << '\n';
    out.close();
    MoveFileW(part.c_str(), record.c_str());
    PostQuitMessage(0);
  });
  if (!guard) return 2;
  if (!*guard) return 0;
  std::ofstream(ready).close();
  SetTimer(nullptr, 0, 60'000, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) return 3;
    DispatchMessageW(&message);
  }
  return 0;
}
