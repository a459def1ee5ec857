# MSVC-style import libraries (NAME.lib) for the DLLs of a MinGW build, so
# that hosts linked by MSVC's link.exe or lld-link find the DLL's exports.
# MinGW's own import library (libNAME.dll.a) is made by the linker as usual.
#
#   kts_io_msvc_import_library(TARGET DEF)
#
# DEF is the module-definition file listing the exports; the library is
# written beside the target's .dll.a and installed with it. llvm-dlltool
# writes short import members like Microsoft's lib.exe; MinGW's dlltool is
# the fallback.
find_program(KTS_IO_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 x86_64-w64-mingw32-dlltool
             DOC "Makes the MSVC-style import libraries of the DLLs")

function(kts_io_msvc_import_library target def)
  if(NOT KTS_IO_DLLTOOL)
    message(STATUS "${target}.lib: skipped (no llvm-dlltool or dlltool; package llvm)")
    return()
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(lib "${CMAKE_CURRENT_BINARY_DIR}/${name}.lib")
  if(KTS_IO_DLLTOOL MATCHES "llvm-dlltool")
    set(machine -m i386:x86-64)
  else()
    set(machine -m i386:x86-64 --no-leading-underscore)
  endif()
  add_custom_command(OUTPUT "${lib}"
    COMMAND ${KTS_IO_DLLTOOL} ${machine} -d "${def}" -D $<TARGET_FILE_NAME:${target}> -l "${lib}"
    DEPENDS ${target} "${def}"
    COMMENT "Import library ${name}.lib for MSVC-style linkers"
    VERBATIM)
  add_custom_target(${target}_msvc_lib ALL DEPENDS "${lib}")
  set_property(GLOBAL APPEND PROPERTY KTS_IO_MSVC_IMPORT_LIBRARIES "${lib}")
endfunction()
