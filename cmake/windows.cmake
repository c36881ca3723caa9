# What a Windows build needs beyond the toolchain file: static runtime libraries, the header-only
# libraries of the build machine in a folder of their own, and GoogleTest built from source.

# k58ctl.exe runs without any DLL beside it: libstdc++, libgcc and winpthreads go in statically.
# Programs that link Qt (marked K58_QT_PROGRAM) share the runtime DLLs Qt's own DLLs use, which
# are installed beside them.
foreach(option -static -static-libgcc -static-libstdc++)
  add_link_options("$<$<NOT:$<BOOL:$<TARGET_PROPERTY:K58_QT_PROGRAM>>>:${option}>")
endforeach()
enable_language(RC)  # the window's icon, version information and manifest

# The compiler's runtime DLLs, for the programs that use them (those that link Qt): the stripped
# copies beside Qt's own DLLs when Qt has them, else the compiler's.
set(K58_MINGW_RUNTIME)
get_filename_component(qt_bin "${Qt6_DIR}/../../../bin" ABSOLUTE)  # Qt6_DIR: <prefix>/lib/cmake/Qt6
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  if(Qt6_DIR AND EXISTS ${qt_bin}/${dll})
    set(path ${qt_bin}/${dll})
  else()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    list(APPEND K58_MINGW_RUNTIME ${path})
  endif()
endforeach()

# Windows 10 and later; UNICODE so that every Win32 call names the wide (UTF-16) function.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN
                        NOMINMAX)

if(NOT CMAKE_CROSSCOMPILING)
  return()  # on Windows itself, CLI11, Asio and GoogleTest come from the usual find_package
endif()

# Asio and CLI11 are header only. Their folders are linked into the build, so that the include
# path never names the build machine's /usr/include, whose C headers would shadow mingw's.
set(K58_HOST_INCLUDE /usr/include CACHE PATH "Where the header-only libraries are installed")
set(K58_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${K58_STAGED_INCLUDE})
foreach(entry asio asio.hpp CLI)
  if(NOT EXISTS ${K58_HOST_INCLUDE}/${entry})
    message(FATAL_ERROR "${K58_HOST_INCLUDE}/${entry} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK ${K58_HOST_INCLUDE}/${entry} ${K58_STAGED_INCLUDE}/${entry} SYMBOLIC)
endforeach()
set(ASIO_INCLUDE_DIR ${K58_STAGED_INCLUDE} CACHE PATH "" FORCE)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${K58_STAGED_INCLUDE})
set(CLI11_FOUND TRUE)

if(K58_BUILD_TESTS)
  # Debian ships GoogleTest's sources; built here with the cross compiler.
  set(K58_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${K58_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(target gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${target})
      add_library(GTest::${target} ALIAS ${target})
    endif()
  endforeach()
  set(GTest_FOUND TRUE)
endif()
