# The Windows packages, made by `cpack -G "ZIP;NSIS"` in the build folder: a zip to unpack
# anywhere, and a 64-bit installer from our own NSIS template (CMake's own makes a 32-bit one).
# Both hold confk58.exe with the Qt and mingw runtime DLLs it needs, k58ctl.exe, the README and
# the licence texts of what they contain.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)

# Windows has no man: k58ctl's manual goes beside it as plain text (UTF-8 with a byte order mark
# and CR LF line ends, as Notepad reads it), rendered by the build machine's groff with Windows'
# words where the platforms differ (COM ports, the Windows service).
find_program(K58_GROFF groff REQUIRED)
set(K58_MANUAL_TEXT ${CMAKE_BINARY_DIR}/k58ctl.txt)
add_custom_command(OUTPUT ${K58_MANUAL_TEXT}
  COMMAND bash -c "set -o pipefail; { printf '\\357\\273\\277'; '${K58_GROFF}' -t -man -Tutf8 -P-cbou -rLL=78n -rwindows=1 '${K58_ROOT}/data/k58ctl.1' | sed 's/$/\\r/'; } > '${K58_MANUAL_TEXT}'"
  DEPENDS ${K58_ROOT}/data/k58ctl.1
  COMMENT "k58ctl's manual as text" VERBATIM)
add_custom_target(k58ctl_manual_text ALL DEPENDS ${K58_MANUAL_TEXT})
install(FILES ${K58_MANUAL_TEXT} DESTINATION .)

if(TARGET confk58)
  # What Qt's deployment tool would place beside the window, no more: the Qt DLLs it links, the
  # windows platform plugin, the windowsvista style, and the compiler's runtime DLLs that Qt's
  # DLLs and the window share.
  install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
    DESTINATION .)
  install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
  install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
  install(FILES ${K58_MINGW_RUNTIME} DESTINATION .)
endif()
set(K58_LICENCES
  "${CMAKE_BINARY_DIR}/licences/CLI11.txt|/usr/share/doc/libcli11-dev/copyright"
  "${CMAKE_BINARY_DIR}/licences/Asio.txt|/usr/share/doc/libasio-dev/copyright"
  "${CMAKE_BINARY_DIR}/licences/GCC-runtime.txt|/usr/share/doc/gcc-mingw-w64-base/copyright"
  "${CMAKE_BINARY_DIR}/licences/mingw-w64-and-winpthreads.txt|/usr/share/doc/mingw-w64-x86-64-dev/copyright")
if(TARGET confk58)
  # Qt's parts and their terms as Debian lists them for its Qt source, and the LGPL's text.
  list(APPEND K58_LICENCES
    "${CMAKE_BINARY_DIR}/licences/Qt.txt|/usr/share/doc/libqt6core6/copyright"
    "${CMAKE_BINARY_DIR}/licences/Qt-LGPL-3.0.txt|/usr/share/common-licenses/LGPL-3"
    "${CMAKE_BINARY_DIR}/licences/Qt-GPL-3.0.txt|/usr/share/common-licenses/GPL-3")
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/qt-source.txt DESTINATION licences)
endif()
foreach(entry ${K58_LICENCES})
  string(REPLACE "|" ";" pair "${entry}")
  list(GET pair 0 target)
  list(GET pair 1 source)
  if(EXISTS ${source})
    configure_file(${source} ${target} COPYONLY)
    install(FILES ${target} DESTINATION licences)
  endif()
endforeach()
# The licence page of the installer: confK58's own licence (the MIT text of data/copyright,
# written once there), then where the licences of what comes with it are.
file(READ ${CMAKE_SOURCE_DIR}/data/copyright copyright)
string(REGEX MATCH "\nLicense: MIT\n( [^\n]*\n)+" mit "${copyright}")
string(REGEX REPLACE "^\nLicense: MIT\n" "" mit "${mit}")
string(REGEX REPLACE "(^|\n) \\.\n" "\\1\n" mit "${mit}")
string(REGEX REPLACE "(^|\n) " "\\1" mit "${mit}")
if(mit STREQUAL "")
  message(FATAL_ERROR "data/copyright holds no MIT licence text")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/licences/LICENSE.txt
  "confK58 ${PROJECT_VERSION}\n"
  "Copyright (c) 2026 Tarquell\n\n"
  "${mit}\n"
  "confK58 comes with libraries under their own licences, whose texts are in the folder\n"
  "licences beside the program: Qt (LGPL-3.0, in the DLLs beside confk58.exe; licences\\qt-source.txt\n"
  "says where its source is), CLI11 (BSD-3-Clause), Asio (BSL-1.0) and the compiler's runtime.\n")
install(FILES ${CMAKE_BINARY_DIR}/licences/LICENSE.txt DESTINATION licences)

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME confK58)
set(CPACK_PACKAGE_VENDOR "Tarquell")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configuration tool for the Model K58 RDS/RBDS encoder")
set(CPACK_PACKAGE_INSTALL_DIRECTORY confK58)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_BINARY_DIR}/licences/LICENSE.txt)
set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/app/confk58.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_BINARY_DIR}/app/confk58.ico)
set(CPACK_NSIS_DISPLAY_NAME "confK58 ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "confK58 ${PROJECT_VERSION}")
# CPack looks for NSIS.template.in in the module path first.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_SOURCE_DIR}/data/windows)
include(CPack)
