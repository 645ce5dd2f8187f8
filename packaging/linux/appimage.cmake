# The AppImage's runtime: the ELF program at the start of the file that mounts the image behind
# it. Debian's squashfs reader and its decompressors are linked in, and FUSE 3 is opened at run
# time (appimage/fuse_loader.c), so that it needs nothing beyond the C library: a desktop that
# lacks any of them still starts the AppImage, extracting it where FUSE is missing.
pkg_check_modules(SQUASHFUSE REQUIRED squashfuse_ll)
pkg_check_modules(FUSE3 REQUIRED fuse3)
set(runtime_libraries)
foreach(name squashfuse_ll squashfuse z lzma lzo2 lz4 zstd)
  find_library(MURRA_STATIC_${name} NAMES lib${name}.a REQUIRED)
  list(APPEND runtime_libraries ${MURRA_STATIC_${name}})
endforeach()
add_executable(murra_appimage_runtime ${CMAKE_CURRENT_LIST_DIR}/appimage/runtime.c
                                      ${CMAKE_CURRENT_LIST_DIR}/appimage/fuse_loader.c)
target_include_directories(murra_appimage_runtime SYSTEM PRIVATE ${SQUASHFUSE_INCLUDE_DIRS}
                           ${FUSE3_INCLUDE_DIRS})
target_compile_options(murra_appimage_runtime PRIVATE ${SQUASHFUSE_CFLAGS_OTHER}
                       ${FUSE3_CFLAGS_OTHER})
target_link_libraries(murra_appimage_runtime PRIVATE ${runtime_libraries} ${CMAKE_DL_LIBS}
                      Threads::Threads)
