# The Windows release archive: `cpack --config build/windows-x86/CPackConfig.cmake`
# makes pelnok-<version>-win32.zip (windows-x64: -win64.zip) holding
# pelnok.exe, a sample pelnok.ini and a short README.txt with CR LF line ends,
# for an operator who unpacks it into a directory of its own.

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(PELNOK_RELEASE_ARCH win64)
else()
  set(PELNOK_RELEASE_ARCH win32)
endif()
configure_file(packaging/README-windows.txt README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(examples/windows/pelnok.ini pelnok.ini NEWLINE_STYLE CRLF)

install(TARGETS pelnok RUNTIME DESTINATION .)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pelnok.ini ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME pelnok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME pelnok-${PROJECT_VERSION}-${PELNOK_RELEASE_ARCH})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
