# Runs a host program of the module (through EMULATOR when cross-compiled)
# and compares the file it writes with GOLDEN, byte for byte.
#
#   cmake -DHOST=exe -DEMULATOR=runner -DGOLDEN=file -DNAME=file-name -DMODE=mode -P this
#
# MODE plain: KTSLIB_DEBUG unset, no line of the library on standard error.
# MODE trace-file: KTSLIB_DEBUG names a trace file; the module reads it from
#   the C runtime's environment and writes the trace there with bare line
#   feeds (the file is binary, like the output).
# MODE trace-stderr: KTSLIB_DEBUG=1; the trace reaches the host's standard
#   error stream.
# The output file is the same in every mode. Paths reach the host relative
# to the output's folder, so that no path needs translating for Windows.
# The host runs in a fresh directory of its own, removed when the check
# passes and kept (and named) when it fails.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/temp_dir.cmake)

kts_io_make_temp_dir(dir kts-host)
set(name "${NAME}")
set(OUTPUT "${dir}/${name}")
set(trace_name "${name}.trace")
function(fail text)
  message(FATAL_ERROR "${text}\n(the run's files are kept in ${dir})")
endfunction()

if(MODE STREQUAL "plain")
  unset(ENV{KTSLIB_DEBUG})
elseif(MODE STREQUAL "trace-file")
  set(ENV{KTSLIB_DEBUG} "${trace_name}")
elseif(MODE STREQUAL "trace-stderr")
  set(ENV{KTSLIB_DEBUG} "1")
else()
  fail("unknown MODE '${MODE}'")
endif()

# The host's own temporary files (and an emulator's) go there too.
set(ENV{TMPDIR} "${dir}")
execute_process(COMMAND ${EMULATOR} "${HOST}" "${name}"
                WORKING_DIRECTORY "${dir}"
                RESULT_VARIABLE status
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  fail("${HOST} ${name}: exit status ${status}\n${errors}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${GOLDEN}" "${OUTPUT}"
                RESULT_VARIABLE differ)
if(differ)
  file(SIZE "${GOLDEN}" golden_size)
  set(output_size "no file")
  if(EXISTS "${OUTPUT}")
    file(SIZE "${OUTPUT}" output_size)
  endif()
  fail("${OUTPUT} (${output_size} bytes) differs from ${GOLDEN} (${golden_size} bytes)")
endif()

# The library's own lines on standard error: trace lines and error lines (an
# emulator may add lines of its own).
string(REGEX REPLACE "\r\n" "\n" errors "${errors}")
string(REGEX MATCHALL "(^|\n)(kts|error:)[^\n]*" library_lines "${errors}")
list(TRANSFORM library_lines REPLACE "^\n" "")
list(JOIN library_lines "\n" library_text)

# The trace of one Writer: the start comes first, the open names the file,
# the close comes last.
function(check_trace text where)
  if(NOT text MATCHES "^ktsInit\\(enter\\)\n"
     OR NOT text MATCHES "\nktsCreateFile\\(name == ${name}\\)\n"
     OR NOT text MATCHES "\nktsCloseFile\\(exit\\)\n?$")
    fail("unexpected trace in ${where}:\n${text}")
  endif()
endfunction()

if(MODE STREQUAL "trace-stderr")
  check_trace("${library_text}" "standard error")
else()
  if(NOT library_text STREQUAL "")
    fail("the library wrote to standard error:\n${library_text}")
  endif()
endif()

if(MODE STREQUAL "trace-file")
  if(NOT EXISTS "${dir}/${trace_name}")
    fail("no trace file ${dir}/${trace_name}")
  endif()
  file(READ "${dir}/${trace_name}" trace)
  string(FIND "${trace}" "\r" cr)
  if(NOT cr EQUAL -1)
    fail("the trace file holds carriage returns")
  endif()
  check_trace("${trace}" "${trace_name}")
endif()

file(REMOVE_RECURSE "${dir}")
