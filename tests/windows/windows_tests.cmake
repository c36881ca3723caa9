# The tests of a Windows build, run by ctest through Wine (CMAKE_CROSSCOMPILING_EMULATOR).
k58_add_tests(store_tests SOURCES store/settings_file_test.cc store/regular_file_win_test.cc
  LIBS k58_store)
k58_add_tests(link_tests
  SOURCES link/pages_test.cc link/upload_test.cc link/presence_test.cc link/on_air_test.cc
  LIBS k58_link k58_on_air)
k58_add_tests(serve_tests SOURCES serve/commands_test.cc LIBS k58_serve)
target_include_directories(serve_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/..)
