# Client code for a protocol of wayland-protocols, generated at build time and compiled into
# `target`; its header lands in the target's include path as <name>-client-protocol.h.
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET GLOBAL wayland-client)
pkg_get_variable(protocols_dir wayland-protocols pkgdatadir)
if(NOT protocols_dir)
  message(FATAL_ERROR "wayland-protocols is missing")
endif()
# Seen by every folder that calls the function below, not only the one that included this file.
set(WAYLAND_PROTOCOLS_DIR ${protocols_dir} CACHE INTERNAL "")

function(murra_wayland_protocol target protocol)
  get_filename_component(base ${protocol} NAME)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/wayland-${target})
  set(xml ${WAYLAND_PROTOCOLS_DIR}/${protocol}.xml)
  add_custom_command(
    OUTPUT ${out}/${base}-client-protocol.h ${out}/${base}-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${out}/${base}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${out}/${base}-protocol.c
    DEPENDS ${xml} VERBATIM)
  target_sources(${target} PRIVATE ${out}/${base}-client-protocol.h ${out}/${base}-protocol.c)
  target_include_directories(${target} PRIVATE ${out})
  target_link_libraries(${target} PRIVATE PkgConfig::WAYLAND_CLIENT)
endfunction()
