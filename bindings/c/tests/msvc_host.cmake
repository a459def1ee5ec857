# The C host built for the MSVC ABI (clang's x86_64-pc-windows-msvc target,
# linked by lld-link against kts_io_c.lib, the MSVC-style import library) and
# run under Wine: a host of another compiler and C runtime than the MinGW-
# built DLLs. Wine supplies what Microsoft's SDK would: the UCRT headers
# (wine64-tools) and ucrtbase.dll with its import library; msvc_entry.c the
# startup code. Included by the tests of a MinGW cross build.
find_program(KTS_IO_MSVC_CLANG NAMES clang clang-14)
find_program(KTS_IO_LLD_LINK NAMES lld-link lld-link-14)
find_path(KTS_IO_WINE_CRT_INCLUDE stdio.h PATHS /usr/include/wine/wine/msvcrt
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_file(KTS_IO_WINE_UCRTBASE_LIB libucrtbase.a
          PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

if(NOT KTS_IO_MSVC_CLANG OR NOT KTS_IO_LLD_LINK OR NOT KTS_IO_WINE_CRT_INCLUDE
   OR NOT KTS_IO_WINE_UCRTBASE_LIB OR NOT TARGET kts_io_c_msvc_lib)
  message(STATUS "MSVC-ABI C host: skipped (needs clang, lld, wine64-tools and llvm)")
  add_test(NAME c_host_msvc COMMAND sh -c "echo 'needs clang, lld, wine64-tools, llvm'; exit 77")
  set_tests_properties(c_host_msvc PROPERTIES SKIP_RETURN_CODE 77)
  return()
endif()

get_filename_component(_kts_msvc_windows_include "${KTS_IO_WINE_CRT_INCLUDE}/../windows" ABSOLUTE)
set(_kts_msvc_dir ${CMAKE_CURRENT_BINARY_DIR}/msvc)
set(_kts_msvc_exe ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/c_host_msvc.exe)
set(_kts_msvc_objects "")
foreach(source c_host.c msvc_entry.c)
  get_filename_component(stem ${source} NAME_WE)
  set(object ${_kts_msvc_dir}/${stem}.obj)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_kts_msvc_dir}
    COMMAND ${KTS_IO_MSVC_CLANG} --target=x86_64-pc-windows-msvc -std=c99 -O2
            -Wall -Wextra -Werror -nostdinc -isystem ${KTS_IO_WINE_CRT_INCLUDE}
            -isystem ${_kts_msvc_windows_include} -I${PROJECT_SOURCE_DIR}/include
            # No __chkstk: the probe routine lives in Microsoft's CRT.
            -mstack-probe-size=1048576
            -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} -o ${object}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/include/kts_io/kts_io.h
    VERBATIM)
  list(APPEND _kts_msvc_objects ${object})
endforeach()
get_property(_kts_msvc_import_libs GLOBAL PROPERTY KTS_IO_MSVC_IMPORT_LIBRARIES)
list(FILTER _kts_msvc_import_libs INCLUDE REGEX "kts_io_c\\.lib$")
add_custom_command(OUTPUT ${_kts_msvc_exe}
  COMMAND ${KTS_IO_LLD_LINK} /nologo /subsystem:console /entry:mainCRTStartup /nodefaultlib
          /out:${_kts_msvc_exe} ${_kts_msvc_objects} ${_kts_msvc_import_libs}
          ${KTS_IO_WINE_UCRTBASE_LIB}
  DEPENDS ${_kts_msvc_objects} kts_io_c_msvc_lib
  COMMENT "MSVC-ABI C host c_host_msvc.exe (clang, lld-link, kts_io_c.lib)"
  VERBATIM)
add_custom_target(c_host_msvc ALL DEPENDS ${_kts_msvc_exe})
message(STATUS "MSVC-ABI C host: ${KTS_IO_MSVC_CLANG}, ${KTS_IO_LLD_LINK}")

add_test(NAME c_host_msvc
         COMMAND ${CMAKE_COMMAND} -DHOST=${_kts_msvc_exe}
                 "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" ${_kts_c_kts_tool}
                 -DPARENT=${CMAKE_CURRENT_BINARY_DIR}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/run_host.cmake)
