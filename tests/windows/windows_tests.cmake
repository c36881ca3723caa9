# The tests of a Windows build, run by ctest through Wine (CMAKE_CROSSCOMPILING_EMULATOR).
k58_add_tests(store_tests SOURCES store/settings_file_test.cc store/regular_file_win_test.cc
  LIBS k58_store)
k58_add_tests(link_tests
  SOURCES link/pages_test.cc link/upload_test.cc link/presence_test.cc link/on_air_test.cc
  LIBS k58_link k58_on_air)
k58_add_tests(serve_tests
  SOURCES serve/allow_list_test.cc serve/commands_test.cc serve/log_queue_test.cc serve/uecp_test.cc
          serve/udp_answers_test.cc serve/upload_plan_test.cc serve/http_request_test.cc
          serve/admission_test.cc
  LIBS k58_serve)
target_include_directories(serve_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/..)
# The allow list's test makes its addresses with Asio's parser.
target_include_directories(serve_tests SYSTEM PRIVATE ${ASIO_INCLUDE_DIR})
target_compile_definitions(serve_tests PRIVATE ASIO_STANDALONE ASIO_NO_DEPRECATED)

# k58ctl.exe end to end, byte for byte against the Linux build of the same sources.
set(K58_LINUX_K58CTL "" CACHE FILEPATH "The Linux k58ctl to compare k58ctl.exe with")
if(K58_LINUX_K58CTL)
  add_test(NAME k58ctl_exe.SameBytesAsLinux
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/same_bytes.sh ${K58_LINUX_K58CTL}
                   $<TARGET_FILE:k58ctl> ${K58_ROOT}/examples)
  set_tests_properties(k58ctl_exe.SameBytesAsLinux PROPERTIES TIMEOUT 300
    ENVIRONMENT "K58_WINE=${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()

# The D2XX backend against a stand-in ftd2xx.dll with an emulated chip and encoder, built here
# and put beside the test programs, where the backend looks first.
add_library(fake_ftd2xx SHARED support/fake_ftd2xx.cc)
target_link_libraries(fake_ftd2xx PRIVATE k58_link)
set_target_properties(fake_ftd2xx PROPERTIES PREFIX "" OUTPUT_NAME ftd2xx
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
k58_add_tests(d2xx_tests SOURCES link/d2xx_test.cc LIBS k58_link k58_link_devices)
add_dependencies(d2xx_tests fake_ftd2xx)

# k58ctl.exe with the stand-in DLL beside it (a copy in this folder), and without any.
set(K58CTL_WITH_DLL ${CMAKE_CURRENT_BINARY_DIR}/k58ctl.exe)
add_custom_target(k58ctl_beside_fake_dll ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:k58ctl> ${K58CTL_WITH_DLL}
  DEPENDS k58ctl fake_ftd2xx)
set(K58_EXPECT bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/expect.sh)
set(K58_RUN ${CMAKE_CROSSCOMPILING_EMULATOR})
set(K58_STATION ${K58_ROOT}/examples/station.trq)
set(K58_D2XX_HINT "ftd2xx.dll was not found: install FTDI's D2XX driver for the K58's USB chip")
add_test(NAME k58ctl_exe.WithoutTheDllIsAbsentWithAHint
  COMMAND ${K58_EXPECT} 1 "K58 absent" "${K58_D2XX_HINT}" ${K58_RUN} $<TARGET_FILE:k58ctl> status)
add_test(NAME k58ctl_exe.D2xxPresent
  COMMAND ${K58_EXPECT} 0 "K58 present" "" ${K58_RUN} ${K58CTL_WITH_DLL} status)
add_test(NAME k58ctl_exe.D2xxSend
  COMMAND bash -c "${K58_RUN} '${K58CTL_WITH_DLL}' send '${K58_STATION}' </dev/null | grep -q '^Verification PASSED'")
add_test(NAME k58ctl_exe.D2xxHeldIsInUse
  COMMAND ${K58_EXPECT} 1 "" "K58 is in use by another program" ${K58_RUN} ${K58CTL_WITH_DLL}
          send ${K58_STATION})
add_test(NAME k58ctl_exe.D2xxRefusedPageFails
  COMMAND bash -c "${K58_RUN} '${K58CTL_WITH_DLL}' send '${K58_STATION}' </dev/null | grep -q '^Verification FAILED'")
set_tests_properties(k58ctl_exe.D2xxHeldIsInUse PROPERTIES ENVIRONMENT FAKE_FTD2XX=held)
set_tests_properties(k58ctl_exe.D2xxRefusedPageFails PROPERTIES ENVIRONMENT FAKE_FTD2XX=refuse_page=1)
set_tests_properties(k58ctl_exe.WithoutTheDllIsAbsentWithAHint k58ctl_exe.D2xxPresent
  k58ctl_exe.D2xxSend k58ctl_exe.D2xxHeldIsInUse k58ctl_exe.D2xxRefusedPageFails
  PROPERTIES TIMEOUT 120)

# The COM-port backend against an encoder behind a Linux pseudo-terminal (a program of the
# Linux build) mapped as a COM port in the Wine prefix.
set(K58_LINUX_PTY_ENCODER "" CACHE FILEPATH "The Linux build's pty_encoder_server")
if(K58_LINUX_K58CTL AND K58_LINUX_PTY_ENCODER)
  add_test(NAME k58ctl_exe.ComPortAgainstAPseudoTerminal
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/com_port.sh ${K58_LINUX_PTY_ENCODER}
                   ${K58_LINUX_K58CTL} $<TARGET_FILE:k58ctl> ${K58_ROOT}/examples)
  set_tests_properties(k58ctl_exe.ComPortAgainstAPseudoTerminal PROPERTIES TIMEOUT 300
    ENVIRONMENT "K58_WINE=${CMAKE_CROSSCOMPILING_EMULATOR}")
  # k58ctl.exe send, status and onair through a k58ctl.exe serve that holds the COM port.
  add_test(NAME k58ctl_exe.OneOwnerThroughTheService
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/one_owner.sh ${K58_LINUX_PTY_ENCODER}
                   $<TARGET_FILE:k58ctl> ${K58_ROOT}/examples)
  set_tests_properties(k58ctl_exe.OneOwnerThroughTheService PROPERTIES TIMEOUT 300
    ENVIRONMENT "K58_WINE=${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()

# k58ctl.exe serve over loopback: commands over TCP and UDP, the port held alone, Ctrl+C.
add_test(NAME k58ctl_exe.ServeOverLoopback
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/serve.sh $<TARGET_FILE:k58ctl>
                 ${K58_ROOT}/examples)
set_tests_properties(k58ctl_exe.ServeOverLoopback PROPERTIES TIMEOUT 120
  ENVIRONMENT "K58_WINE=${CMAKE_CROSSCOMPILING_EMULATOR}")

if(NOT K58_BUILD_UI)
  return()
endif()

# The window's own tests, offscreen, in a folder of their own with the Qt DLLs, the runtime DLLs
# and the offscreen platform plugin beside them. They keep the remembered settings in the Wine
# prefix's registry, which the window's checks below read too: never both at once.
find_package(Qt6 REQUIRED COMPONENTS Test)
set(K58_UI_BIN ${CMAKE_CURRENT_BINARY_DIR}/ui-bin)
add_executable(ui_tests ui/ui_test_main.cc ui/main_form_test.cc ui/main_form_win_test.cc
  ui/field_text_test.cc ui/look_test.cc)
target_include_directories(ui_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(ui_tests PRIVATE k58_ui Qt6::Test GTest::gtest)
# Qt's own styles; windowsvista draws through the windows platform plugin only.
target_compile_definitions(ui_tests PRIVATE K58_TEST_STYLES="Fusion,Windows")
set_target_properties(ui_tests PROPERTIES K58_QT_PROGRAM ON RUNTIME_OUTPUT_DIRECTORY ${K58_UI_BIN})
add_custom_command(TARGET ui_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui>
          $<TARGET_FILE:Qt6::Widgets> $<TARGET_FILE:Qt6::Test> ${K58_MINGW_RUNTIME} ${K58_UI_BIN}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${K58_UI_BIN}/platforms
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::QOffscreenIntegrationPlugin>
          ${K58_UI_BIN}/platforms)
# (ui_test_main.cc chooses offscreen itself: Wine passes no QT_* variable on to Windows programs.)
gtest_discover_tests(ui_tests DISCOVERY_TIMEOUT 120 PROPERTIES RESOURCE_LOCK wine_registry)

# The real window, installed as the packages install it, under Xvfb with the windows platform
# plugin: on the simulated encoder, over D2XX with the stand-in DLL and without any, the keyboard,
# the registry, a screenshot; and the window in-process for what only its widgets can tell.
add_executable(window_tests windows/window_test.cc)
target_include_directories(window_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(window_tests PRIVATE k58_ui k58_backends Qt6::Test GTest::gtest)
set_target_properties(window_tests PROPERTIES K58_QT_PROGRAM ON)
set(K58_STAGE ${CMAKE_CURRENT_BINARY_DIR}/installed)
add_test(NAME confk58_exe.Install
  COMMAND bash -c "rm -rf '${K58_STAGE}' && '${CMAKE_COMMAND}' --install '${CMAKE_BINARY_DIR}' --prefix '${K58_STAGE}' >/dev/null")
add_test(NAME confk58_exe.InstalledFiles
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/installed_files.sh ${K58_STAGE})
add_test(NAME confk58_exe.UnderWindowsPlugin
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/window.sh ${K58_STAGE}
          $<TARGET_FILE:fake_ftd2xx> $<TARGET_FILE:window_tests>
          $<TARGET_FILE:Qt6::QOffscreenIntegrationPlugin> ${K58_ROOT}/examples
          ${K58_LINUX_K58CTL})
set_tests_properties(confk58_exe.Install PROPERTIES FIXTURES_SETUP confk58_installed)
set_tests_properties(confk58_exe.InstalledFiles confk58_exe.UnderWindowsPlugin PROPERTIES
  FIXTURES_REQUIRED confk58_installed)
set_tests_properties(confk58_exe.UnderWindowsPlugin PROPERTIES TIMEOUT 300
  RESOURCE_LOCK wine_registry ENVIRONMENT "K58_WINE=${CMAKE_CROSSCOMPILING_EMULATOR}")

# The floor of the start-up figures under Wine (bench/windows_startup.sh): the bare Qt window of
# the Linux benchmark, built with the same Qt and toolchain as the window.
add_executable(bare_window WIN32 ${K58_ROOT}/bench/bare_window.cc)
target_include_directories(bare_window PRIVATE ${K58_ROOT})
target_link_libraries(bare_window PRIVATE Qt6::Widgets)
set_target_properties(bare_window PROPERTIES K58_QT_PROGRAM ON)
