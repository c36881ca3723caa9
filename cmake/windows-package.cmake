# The Windows packages, made by `cpack -G "ZIP;NSIS"` in the build folder: a zip to unpack
# anywhere, and a 64-bit installer from our own NSIS template (CMake's own makes a 32-bit one).
# Both hold k58ctl.exe, the README and the licence texts of what k58ctl.exe contains.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
set(K58_LICENCES
  "${CMAKE_BINARY_DIR}/licences/CLI11.txt|/usr/share/doc/libcli11-dev/copyright"
  "${CMAKE_BINARY_DIR}/licences/Asio.txt|/usr/share/doc/libasio-dev/copyright"
  "${CMAKE_BINARY_DIR}/licences/GCC-runtime.txt|/usr/share/doc/gcc-mingw-w64-base/copyright"
  "${CMAKE_BINARY_DIR}/licences/mingw-w64-and-winpthreads.txt|/usr/share/doc/mingw-w64-x86-64-dev/copyright")
foreach(entry ${K58_LICENCES})
  string(REPLACE "|" ";" pair "${entry}")
  list(GET pair 0 target)
  list(GET pair 1 source)
  if(EXISTS ${source})
    configure_file(${source} ${target} COPYONLY)
    install(FILES ${target} DESTINATION licences)
  endif()
endforeach()
# The text the installer shows before it installs.
file(WRITE ${CMAKE_BINARY_DIR}/licences/README.txt
  "confK58 ${PROJECT_VERSION}: k58ctl, the command line of the Model K58 RDS/RBDS encoder tool.\n"
  "k58ctl.exe contains the libraries whose licence texts are in the folder licences.\n"
  "It reaches the encoder through FTDI's D2XX driver, which FTDI's own installer puts on the\n"
  "computer, or through a COM port (k58ctl send --port COM5 FILE).\n")

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME confK58)
set(CPACK_PACKAGE_VENDOR "Tarquell")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configuration tool for the Model K58 RDS/RBDS encoder")
set(CPACK_PACKAGE_INSTALL_DIRECTORY confK58)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_BINARY_DIR}/licences/README.txt)
set(CPACK_NSIS_DISPLAY_NAME "confK58 ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "confK58 ${PROJECT_VERSION}")
# CPack looks for NSIS.template.in in the module path first.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_SOURCE_DIR}/data/windows)
include(CPack)
