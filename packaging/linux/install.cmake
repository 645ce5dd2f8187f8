# What `cmake --install` puts under the prefix: the program, its desktop entry, its icons in the
# hicolor theme and its AppStream metadata, all under the application identifier so that the
# desktop matches the window, its notifications and the launcher.
include(GNUInstallDirs)
set(murra_linux_id com.murraworks.desktop)
set(MURRA_RELEASE_DATE "" CACHE STRING
    "release date of this version (YYYY-MM-DD) for the AppStream metadata; empty: the day of configuring, UTC")
# CMake's timestamp follows SOURCE_DATE_EPOCH when it is set, as the release command sets it.
set(murra_release_date ${MURRA_RELEASE_DATE})
if(NOT murra_release_date)
  string(TIMESTAMP murra_release_date "%Y-%m-%d" UTC)
elseif(NOT murra_release_date MATCHES "^[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]$")
  message(FATAL_ERROR "MURRA_RELEASE_DATE must be YYYY-MM-DD, not \"${murra_release_date}\"")
endif()

install(TARGETS murra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Found by the program from its own place: ../lib/murra/web-extension beside bin/.
install(TARGETS murra_page LIBRARY DESTINATION lib/murra/web-extension)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${murra_linux_id}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${CMAKE_CURRENT_LIST_DIR}/${murra_linux_id}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${murra_linux_id}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${murra_linux_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Every size drawn in icons/; "128x128@2x" is the 128 size at scale 2.
file(GLOB murra_icons ${PROJECT_SOURCE_DIR}/icons/*x*.png)
foreach(icon ${murra_icons})
  get_filename_component(size ${icon} NAME_WE)
  string(REPLACE "@2x" "@2" folder ${size})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${folder}/apps
          RENAME ${murra_linux_id}.png)
endforeach()
