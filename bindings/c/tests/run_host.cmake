# Runs a host program (through EMULATOR when cross-compiled) that writes
# out.kts, then the programs that judge the file: `kts check` (KTS) and a
# checker of the values (CHECKER, a native or emulated program taking the
# file). Everything happens in a folder of its own below PARENT, made fresh
# for the run and removed when it passes. Paths reach the programs relative
# to that folder, so that none needs translating for Windows.
#
#   cmake -DHOST=exe [-DEMULATOR=runner] [-DKTS=exe] [-DCHECKER=exe]
#         -DPARENT=dir -P run_host.cmake
cmake_minimum_required(VERSION 3.25)

# A name no other run has taken (as mkdtemp would pick).
set(dir "")
while(dir STREQUAL "" OR EXISTS "${dir}")
  string(RANDOM LENGTH 12 tag)
  set(dir "${PARENT}/run-${tag}")
endwhile()
file(MAKE_DIRECTORY "${dir}")

function(run what)
  execute_process(COMMAND ${EMULATOR} ${ARGN} WORKING_DIRECTORY "${dir}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what}: exit status ${status}\n${out}${err}\n(files kept in ${dir})")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run("${HOST} out.kts" "${HOST}" out.kts)
message(STATUS "${output}")
if(KTS)
  run("kts check out.kts" "${KTS}" check out.kts)
  if(NOT output MATCHES "^ok:")
    message(FATAL_ERROR "kts check printed: ${output}")
  endif()
  message(STATUS "kts check: ${output}")
endif()
if(CHECKER)
  run("${CHECKER} out.kts" "${CHECKER}" out.kts)
  message(STATUS "${output}")
endif()
file(REMOVE_RECURSE "${dir}")
