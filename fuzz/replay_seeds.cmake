# Writes the seed corpus into a fresh directory of this run's own and runs
# the fuzz target once over it; the directory is removed when both pass.
#
#   cmake -DSEEDS=kts_fuzz_seeds -DREPLAY=kts_fuzz_replay -DEMULATOR=runner -P this
#
# The programs get the corpus as a path relative to their working directory,
# so that no path needs translating for an emulated Windows build.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/temp_dir.cmake)

kts_io_make_temp_dir(dir kts-fuzz-replay)
set(ENV{TMPDIR} "${dir}")
foreach(program IN ITEMS "${SEEDS}" "${REPLAY}")
  execute_process(COMMAND ${EMULATOR} "${program}" seeds WORKING_DIRECTORY "${dir}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} seeds: exit status ${status} (files kept in ${dir})")
  endif()
endforeach()
file(REMOVE_RECURSE "${dir}")
