# Cross-build for 64-bit Windows with mingw-w64 (posix threads for std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime libraries go into each executable, so it runs without DLLs beside it.
# GCC 12 emits std::type_info::operator== inline for C++23 while the static libstdc++ also
# defines it; the copies are identical, so the linker may keep either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

# Tests and test discovery run the built programs under Wine.
find_program(MURRA_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT MURRA_WINE64)
  find_program(MURRA_WINE64 wine)
endif()
if(MURRA_WINE64)
  # Through a wrapper that says how a failed run ended (tests/windows/run-under-wine).
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/run-under-wine
      ${MURRA_WINE64})
endif()
