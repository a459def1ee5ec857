# Header-only libraries of the build machine for a cross build.
#
#   kts_io_header_only_package(CLI11::CLI11 CLI/CLI.hpp CLI)
#
# A cross build finds packages below the target's sysroot only, and a
# package's config file on the build machine names /usr/include, which must
# not reach the cross compiler (the C library's headers there would shadow
# the target's). For a library that is headers alone the headers are the
# same for every target: its folder is copied into the build tree and an
# imported target points there. Defines nothing when the header is missing.
function(kts_io_header_only_package target header folder)
  if(TARGET ${target})
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${target}" id)
  find_path(KTS_IO_BUILD_MACHINE_${id} ${header} PATHS /usr/include /usr/local/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT KTS_IO_BUILD_MACHINE_${id})
    return()
  endif()
  set(copy "${PROJECT_BINARY_DIR}/build-machine-headers/${id}")
  file(COPY "${KTS_IO_BUILD_MACHINE_${id}}/${folder}" DESTINATION "${copy}")
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${copy}")
endfunction()
