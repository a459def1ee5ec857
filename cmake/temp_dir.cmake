# For ctest scripts (cmake -P): a directory of the run's own, made fresh,
# below TMPDIR (TEMP on Windows, else /tmp).
#
#   kts_io_make_temp_dir(<var> <prefix>)   sets <var> to the new directory
#
# A script removes it when it passes and names it when it fails, so that
# two test runs at once never meet in a file.
function(kts_io_make_temp_dir var prefix)
  if(DEFINED ENV{TMPDIR} AND NOT "$ENV{TMPDIR}" STREQUAL "")
    set(base "$ENV{TMPDIR}")
  elseif(CMAKE_HOST_WIN32 AND DEFINED ENV{TEMP})
    file(TO_CMAKE_PATH "$ENV{TEMP}" base)
  else()
    set(base /tmp)
  endif()
  if(CMAKE_HOST_UNIX)
    # mktemp creates the directory atomically, mode 0700.
    execute_process(COMMAND mktemp -d "${base}/${prefix}.XXXXXX"
                    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "mktemp -d ${base}/${prefix}.XXXXXX failed")
    endif()
  else()
    # No mktemp: a random name of 62^12 choices that does not exist yet.
    while(TRUE)
      string(RANDOM LENGTH 12 suffix)
      set(dir "${base}/${prefix}.${suffix}")
      if(NOT EXISTS "${dir}")
        file(MAKE_DIRECTORY "${dir}")
        break()
      endif()
    endwhile()
  endif()
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()
