# Runs one program in a fresh directory of its own, with TMPDIR pointing
# there, for ctest entries whose program writes temporary files:
#
#   cmake -DPREFIX=name [-DEMULATOR=runner] -P run_in_temp_dir.cmake -- PROGRAM ARG...
#
# The directory is removed when the program exits with status 0 and kept,
# and named, otherwise; the program's status is the script's.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/temp_dir.cmake)

set(command)
set(seen_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(seen_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seen_separator TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "usage: cmake -DPREFIX=name -P run_in_temp_dir.cmake -- PROGRAM ARG...")
endif()
if(NOT PREFIX)
  set(PREFIX kts-run)
endif()

kts_io_make_temp_dir(dir "${PREFIX}")
set(ENV{TMPDIR} "${dir}")
execute_process(COMMAND ${EMULATOR} ${command} WORKING_DIRECTORY "${dir}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${command}: exit status ${status} (files kept in ${dir})")
endif()
file(REMOVE_RECURSE "${dir}")
