# The AppImage's runtime: the ELF program at the start of the file that mounts the image behind
# it, built from Debian's squashfuse and FUSE 3 libraries.
pkg_check_modules(SQUASHFUSE REQUIRED IMPORTED_TARGET squashfuse_ll)
pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
add_executable(murra_appimage_runtime ${CMAKE_CURRENT_LIST_DIR}/appimage/runtime.c)
target_link_libraries(murra_appimage_runtime PRIVATE PkgConfig::SQUASHFUSE PkgConfig::FUSE3
                      Threads::Threads)
