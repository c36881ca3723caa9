# The tests of a Windows build, run by ctest through Wine (CMAKE_CROSSCOMPILING_EMULATOR).
k58_add_tests(store_tests SOURCES store/settings_file_test.cc store/regular_file_win_test.cc
  LIBS k58_store)
k58_add_tests(link_tests
  SOURCES link/pages_test.cc link/upload_test.cc link/presence_test.cc link/on_air_test.cc
  LIBS k58_link k58_on_air)
k58_add_tests(serve_tests SOURCES serve/commands_test.cc LIBS k58_serve)
target_include_directories(serve_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/..)

# k58ctl.exe end to end, byte for byte against the Linux build of the same sources.
set(K58_LINUX_K58CTL "" CACHE FILEPATH "The Linux k58ctl to compare k58ctl.exe with")
if(K58_LINUX_K58CTL)
  add_test(NAME k58ctl_exe.SameBytesAsLinux
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/same_bytes.sh ${K58_LINUX_K58CTL}
                   $<TARGET_FILE:k58ctl> ${K58_ROOT}/examples)
  set_tests_properties(k58ctl_exe.SameBytesAsLinux PROPERTIES TIMEOUT 300
    ENVIRONMENT "K58_WINE=${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()
