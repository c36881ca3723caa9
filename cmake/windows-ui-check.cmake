# The window's sources compiled for Windows against the build machine's Qt headers: every file of
# ui/ and app/confk58.cc must compile (and make an object) with mingw-w64, although nothing links
# them here, since Debian has no Qt for Windows. The window itself is built on Windows with Qt's
# own installer (see README).
set(K58_QT_HEADERS /usr/include/x86_64-linux-gnu/qt6 CACHE PATH "Qt 6 headers for the compile check")
if(NOT EXISTS ${K58_QT_HEADERS}/QtWidgets/QApplication)
  message(FATAL_ERROR "Qt 6 headers not found in ${K58_QT_HEADERS}: run scripts/setup.sh")
endif()
file(GLOB k58_ui_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*.cc)
add_library(k58_ui_compile_check OBJECT ${k58_ui_sources} ${CMAKE_SOURCE_DIR}/app/confk58.cc)
target_include_directories(k58_ui_compile_check SYSTEM PRIVATE ${K58_QT_HEADERS}
  ${K58_QT_HEADERS}/QtCore ${K58_QT_HEADERS}/QtGui ${K58_QT_HEADERS}/QtWidgets)
target_include_directories(k58_ui_compile_check PRIVATE ${K58_ROOT})
target_compile_definitions(k58_ui_compile_check PRIVATE QT_CORE_LIB QT_GUI_LIB QT_WIDGETS_LIB
  K58_VERSION="${PROJECT_VERSION}")
