# Murra.exe: the graphical-subsystem program.
add_executable(murra WIN32 ${PROJECT_SOURCE_DIR}/src/main_windows.cpp)
target_link_libraries(murra PRIVATE murra_app murra_win32)
# The wide-character entry point wWinMain.
target_link_options(murra PRIVATE -municode)
set_target_properties(murra PROPERTIES OUTPUT_NAME Murra RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
