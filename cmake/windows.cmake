# Dependencies of the Windows cross-build. The portable libraries link the same target names on
# both platforms; here they point at a libsodium built for mingw and at the system's JSON headers.
set(MURRA_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/mingw-deps)

# libsodium is built once per machine from Debian's source of the version that the Linux build
# links, into a cache that every build folder shares: a fresh build folder downloads nothing.
if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
  set(cache_home "$ENV{XDG_CACHE_HOME}")
else()
  set(cache_home "$ENV{HOME}/.cache")
endif()
set(MURRA_WINDOWS_DEPS_CACHE "${cache_home}/murra" CACHE PATH
    "where the libraries built for mingw are kept, one folder per version, for every build folder")
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-libsodium-mingw
                        ${MURRA_WINDOWS_DEPS_CACHE}
                OUTPUT_VARIABLE sodium_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE sodium_result)
if(NOT sodium_result EQUAL 0)
  message(FATAL_ERROR "libsodium for mingw could not be built (scripts/build-libsodium-mingw)")
endif()
add_library(PkgConfig::SODIUM STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::SODIUM PROPERTIES
  IMPORTED_LOCATION ${sodium_prefix}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${sodium_prefix}/include
  # Without it the headers declare every function as imported from a DLL.
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
  INTERFACE_LINK_LIBRARIES advapi32)

# nlohmann_json is header-only; a folder of its own keeps the host's other headers out of reach.
find_path(MURRA_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${MURRA_WINDOWS_DEPS}/include)
file(CREATE_LINK ${MURRA_NLOHMANN_DIR}/nlohmann ${MURRA_WINDOWS_DEPS}/include/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${MURRA_WINDOWS_DEPS}/include)

# Wide-character Win32 calls everywhere; nothing of windows.h's min/max macros.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

