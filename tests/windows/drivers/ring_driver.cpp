// Rings one call through the Ringer and the platform's audio output for a while, then stops it.
// Usage: ring_driver SECONDS. The Ringer writes its own "Couldn't ring: " lines.
#include <windows.h>

#include <thread>

#include "ringer/ringer.hpp"
#include "shell/audio.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 64;
  auto ringer = murra::Ringer::create(murra::shell::make_audio_output());
  if (!ringer) return 2;
  (*ringer)->ring("test");
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(_wtof(argv[1]) * 1000)));
  (*ringer)->stop("test");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return 0;
}
