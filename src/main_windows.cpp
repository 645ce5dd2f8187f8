// The Windows entry: the whole program runs in murra::run().
#include <windows.h>

#include "lib/run.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  murra::run();
}
