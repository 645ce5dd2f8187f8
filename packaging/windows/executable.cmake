# Murra.exe: the graphical-subsystem program with its version block, icon group and manifest.
set(windows_generated ${CMAKE_BINARY_DIR}/generated/windows)
file(MAKE_DIRECTORY ${windows_generated})
file(CONFIGURE OUTPUT ${windows_generated}/murra_version.h CONTENT
     "#define MURRA_VERSION_TEXT \"${PROJECT_VERSION}\"
#define MURRA_VERSION_NUMBERS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0
")

# The icon group holds each size as a PNG image, made from the packager's icon images.
find_program(ICOTOOL icotool REQUIRED)
set(icon_images)
set(icon_arguments)
foreach(size 16 24 32 48 64 256)
  set(image ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png)
  list(APPEND icon_images ${image})
  list(APPEND icon_arguments --raw=${image})
endforeach()
add_custom_command(OUTPUT ${windows_generated}/murra.ico
                   COMMAND ${ICOTOOL} -c -o ${windows_generated}/murra.ico ${icon_arguments}
                   DEPENDS ${icon_images} VERBATIM)

set(resource_script ${PROJECT_SOURCE_DIR}/packaging/windows/murra.rc)
set_source_files_properties(${resource_script} PROPERTIES OBJECT_DEPENDS
  "${windows_generated}/murra.ico;${windows_generated}/murra_version.h;${PROJECT_SOURCE_DIR}/packaging/windows/murra.manifest")

add_executable(murra WIN32 ${PROJECT_SOURCE_DIR}/src/main_windows.cpp ${resource_script})
target_include_directories(murra PRIVATE ${windows_generated} ${PROJECT_SOURCE_DIR}/packaging/windows)
target_link_libraries(murra PRIVATE murra_app murra_win32)
# The wide-character entry point wWinMain.
target_link_options(murra PRIVATE -municode)
set_target_properties(murra PROPERTIES OUTPUT_NAME Murra RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The installers: NSIS (the one the updater's packages use) and a Windows Installer package.
find_program(MAKENSIS makensis REQUIRED)
find_program(WIXL wixl REQUIRED)
set(MURRA_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packages)
# The web view runtime's loader comes with its SDK, which a release build provides; without it the
# packages hold Murra.exe alone, which starts only where the loader is found beside it.
set(MURRA_WEBVIEW2_LOADER "" CACHE FILEPATH "WebView2Loader.dll (x64) to pack beside Murra.exe")
set(nsis_loader)
set(wixl_loader -D Loader=)
set(loader_depends)
if(MURRA_WEBVIEW2_LOADER)
  set(nsis_loader -DLOADER=${MURRA_WEBVIEW2_LOADER})
  file(RELATIVE_PATH loader_relative ${CMAKE_BINARY_DIR} ${MURRA_WEBVIEW2_LOADER})
  set(wixl_loader -D Loader=${loader_relative})
  set(loader_depends ${MURRA_WEBVIEW2_LOADER})
endif()
# The MSI's custom action that waits for a running Murra to end before files are replaced.
add_executable(murra_msi_wait WIN32 ${PROJECT_SOURCE_DIR}/packaging/windows/msi_wait.c)
target_link_libraries(murra_msi_wait PRIVATE shell32)
target_link_options(murra_msi_wait PRIVATE -static-libgcc)
set_target_properties(murra_msi_wait PROPERTIES OUTPUT_NAME msi_wait
                      RUNTIME_OUTPUT_DIRECTORY ${windows_generated})
# wixl packs the wait as a DLL action; it is a program (66: from the Binary table, synchronous,
# its exit code ignored) given the installed program file. The tests' upgrade MSI needs it too.
find_program(MSIBUILD msibuild REQUIRED)
set(MURRA_MSI_WAIT_SQL
    "UPDATE CustomAction SET Type = 66, Target = '\"[#MurraExe]\"' WHERE Action = 'WaitForMurraToEnd'"
    CACHE INTERNAL "the query that makes the MSI's wait a program action")
# The MSI's record of its kind; the NSIS installer writes its own.
file(CONFIGURE OUTPUT ${windows_generated}/bundle-type.txt CONTENT "msi")
set(nsis_installer ${MURRA_PACKAGE_DIR}/Murra-${PROJECT_VERSION}-setup.exe)
set(msi_package ${MURRA_PACKAGE_DIR}/Murra-${PROJECT_VERSION}.msi)
add_custom_command(
  OUTPUT ${nsis_installer}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MURRA_PACKAGE_DIR}
  COMMAND ${MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DEXE=$<TARGET_FILE:murra>
          -DICON=${windows_generated}/murra.ico -DOUT=${nsis_installer} ${nsis_loader}
          -DACTIVATOR=${MURRA_TOAST_ACTIVATOR_CLSID}
          ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi
  DEPENDS murra ${windows_generated}/murra.ico ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi
          ${loader_depends}
  VERBATIM)
# wixl wants the files it packs as paths relative to where it runs.
add_custom_command(
  OUTPUT ${msi_package}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MURRA_PACKAGE_DIR}
  COMMAND ${WIXL} -a x64 -D Version=${PROJECT_VERSION} -D Exe=$<TARGET_FILE_NAME:murra>
          -D Icon=generated/windows/murra.ico ${wixl_loader}
          -D BundleRecord=generated/windows/bundle-type.txt -D WaitExe=generated/windows/msi_wait.exe
          -D Activator=${MURRA_TOAST_ACTIVATOR_CLSID} -o ${msi_package}
          ${PROJECT_SOURCE_DIR}/packaging/windows/murra.wxs
  COMMAND ${MSIBUILD} ${msi_package} -q ${MURRA_MSI_WAIT_SQL}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS murra murra_msi_wait ${windows_generated}/murra.ico ${windows_generated}/bundle-type.txt
          ${PROJECT_SOURCE_DIR}/packaging/windows/murra.wxs ${loader_depends}
  VERBATIM)
add_custom_target(windows_packages ALL DEPENDS ${nsis_installer} ${msi_package})
