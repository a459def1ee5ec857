# The Windows ZIP on a machine that has nothing else: makes the package with
# cpack, unpacks it, and in an empty Wine prefix runs `kts.exe demo`, the C
# host and `kts.exe check` from the unpacked bin/ folder alone.
#
#   cmake -DCPACK=cpack -DCPACK_CONFIG=CPackConfig.cmake -DWINE=wine64
#         -DWINESERVER=wineserver -DWINE_RUN=wine-run.sh -DPARENT=dir -P this
#
# All files, the Wine prefix included, live in a folder of its own below
# PARENT, removed when the test passes.
cmake_minimum_required(VERSION 3.25)

# A name no other run has taken (as mkdtemp would pick).
set(dir "")
while(dir STREQUAL "" OR EXISTS "${dir}")
  string(RANDOM LENGTH 12 tag)
  set(dir "${PARENT}/package-${tag}")
endwhile()
file(MAKE_DIRECTORY "${dir}/work")
set(ENV{WINEPREFIX} "${dir}/wine-prefix")
# wine-run.sh keeps the prefix's server folder next to the prefix; wineserver
# -k below finds the server there.
set(ENV{TMPDIR} "${dir}/wine-prefix.tmp")
set(ENV{WINEARCH} "win64")
set(ENV{WINEDEBUG} "-all")
unset(ENV{WINEPATH})

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${dir}/work"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    execute_process(COMMAND "${WINESERVER}" -k)
    message(FATAL_ERROR "${what}: exit status ${status}\n${out}${err}\n(files kept in ${dir})")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run("cpack" "${CPACK}" -G ZIP --config "${CPACK_CONFIG}" -B "${dir}/cpack")
file(GLOB zip "${dir}/cpack/*.zip")
list(LENGTH zip zips)
if(NOT zips EQUAL 1)
  message(FATAL_ERROR "cpack made ${zips} ZIP files in ${dir}/cpack")
endif()
file(ARCHIVE_EXTRACT INPUT "${zip}" DESTINATION "${dir}/unpacked")
file(GLOB top "${dir}/unpacked/*")
set(bin "${top}/bin")
foreach(f kts_io.dll kts_io_c.dll kts.exe c_host.exe)
  if(NOT EXISTS "${bin}/${f}")
    message(FATAL_ERROR "the ZIP has no bin/${f}")
  endif()
endforeach()
foreach(f README.md include/kts_io/kts_io.h include/kts_io/WriterOverC.h share/kts_io/dotnet/KtsIo.cs lib/kts_io_c.lib lib/libkts_io_c.dll.a
          lib/kts_io.lib lib/cmake/kts_io/kts_ioConfig.cmake)
  if(NOT EXISTS "${top}/${f}")
    message(FATAL_ERROR "the ZIP has no ${f}")
  endif()
endforeach()

set(wine sh "${WINE_RUN}" "${WINE}" "${WINESERVER}")
run("kts.exe demo" ${wine} "${bin}/kts.exe" demo demo.kts)
run("c_host.exe" ${wine} "${bin}/c_host.exe" host.kts)
foreach(file demo.kts host.kts)
  run("kts.exe check ${file}" ${wine} "${bin}/kts.exe" check ${file})
  if(NOT output MATCHES "^ok:")
    message(FATAL_ERROR "kts.exe check ${file} printed: ${output}")
  endif()
  message(STATUS "kts.exe check ${file}: ${output}")
endforeach()
# The prefix's server would outlive the folder for its linger time.
execute_process(COMMAND "${WINESERVER}" -k)
file(REMOVE_RECURSE "${dir}")
