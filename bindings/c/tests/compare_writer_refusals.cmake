# Runs writer_refusals built against the module (MODULE) and against the
# Writer over the C interface (OVER_C), each in a folder of its own below
# one fresh directory, and compares what they give: exit status, results on
# standard output, the library's lines on standard error, and the files
# written, byte for byte. EXPECT_STATUS is the exit status both must have.
#
#   cmake -DMODULE=exe -DOVER_C=exe [-DEMULATOR=runner] -DMODE=refusals
#         -DEXPECT_STATUS=0 -P compare_writer_refusals.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/temp_dir.cmake)

kts_io_make_temp_dir(dir kts-refusals)
unset(ENV{KTSLIB_DEBUG})
set(ENV{TMPDIR} "${dir}")
function(fail text)
  message(FATAL_ERROR "${text}\n(the run's files are kept in ${dir})")
endfunction()

foreach(build IN ITEMS MODULE OVER_C)
  file(MAKE_DIRECTORY "${dir}/${build}")
  execute_process(COMMAND ${EMULATOR} "${${build}}" "${MODE}" WORKING_DIRECTORY "${dir}/${build}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "${EXPECT_STATUS}")
    fail("${${build}} ${MODE}: exit status ${status}, not ${EXPECT_STATUS}\n${out}${err}")
  endif()
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE "\r\n" "\n" err "${err}")
  # The library's lines only: an emulator may add its own.
  string(REGEX MATCHALL "(^|\n)error:[^\n]*" lines "${err}")
  list(TRANSFORM lines REPLACE "^\n" "")
  set(out_${build} "${out}")
  set(lines_${build} "${lines}")
  file(GLOB_RECURSE files RELATIVE "${dir}/${build}" "${dir}/${build}/*")
  list(SORT files)
  set(files_${build} "${files}")
endforeach()

if(NOT out_MODULE STREQUAL out_OVER_C)
  fail("results differ:\n-- module:\n${out_MODULE}-- over C:\n${out_OVER_C}")
endif()
if(NOT lines_MODULE STREQUAL lines_OVER_C)
  fail("error lines differ:\n-- module: ${lines_MODULE}\n-- over C: ${lines_OVER_C}")
endif()
if(NOT files_MODULE STREQUAL files_OVER_C)
  fail("files differ: module [${files_MODULE}], over C [${files_OVER_C}]")
endif()
foreach(file IN LISTS files_MODULE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${dir}/MODULE/${file}"
                          "${dir}/OVER_C/${file}" RESULT_VARIABLE differ)
  if(differ)
    fail("${file} differs between the builds")
  endif()
endforeach()
list(LENGTH lines_MODULE line_count)
message(STATUS "${MODE}: same results, ${line_count} error lines, files [${files_MODULE}]")
file(REMOVE_RECURSE "${dir}")
