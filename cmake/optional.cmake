# Optional parts: a part whose package is missing is left out with one
# configure line naming the Debian package that brings it, and the ctest
# entries it would have added stay listed, reported as skipped.
#
#   kts_io_optional_skipped(<part> PACKAGE <debian-package>... [TESTS <test>...])
#
# <part> says what is left out and why ("kts tool (CLI11 not found)").
# Each TESTS name becomes a ctest entry that only prints why and is counted
# as skipped (nothing is added when KTS_IO_BUILD_TESTS is off).
# Example, next to the find_package of an optional dependency:
#
#   find_package(Foo QUIET)
#   if(NOT Foo_FOUND)
#     kts_io_optional_skipped("foo export (Foo not found)" PACKAGE libfoo-dev TESTS foo_tests)
#     return()
#   endif()
include_guard(GLOBAL)

function(kts_io_optional_skipped part)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PACKAGE;TESTS")
  if(NOT arg_PACKAGE)
    message(FATAL_ERROR "kts_io_optional_skipped(${part}): PACKAGE is required")
  endif()
  list(JOIN arg_PACKAGE " " packages)
  message(STATUS "${part}: skipped (Debian: apt-get install ${packages})")
  if(NOT arg_TESTS OR NOT KTS_IO_BUILD_TESTS)
    return()
  endif()
  foreach(test IN LISTS arg_TESTS)
    add_test(NAME ${test}
             COMMAND ${CMAKE_COMMAND} -E echo "kts_io skipped: ${part} (Debian: apt-get install ${packages})")
    set_tests_properties(${test} PROPERTIES SKIP_REGULAR_EXPRESSION "kts_io skipped: "
                         LABELS optional-missing)
  endforeach()
endfunction()
