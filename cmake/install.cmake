# Installation and packaging: headers, libraries and the kts tool, the CMake
# package kts_io (component kts_read for the reader), pkg-config files and a
# Debian package through CPack. Included at the end of the top-level
# CMakeLists.txt, once every target exists.
#
# Installed layout (below the prefix; lib and include as GNUInstallDirs says):
#   include/kts_io/        Writer.h, export.h, Reader.h, kts_io.h (C),
#                          WriterOverC.h (the Writer over the C interface)
#   include/kts_io/fortran kts_io.mod (the Fortran module, when built)
#   include/qsutl/         qsString.h, qsMatrix.h (included as "qsString.h")
#   lib/                   libkts_io.so.X.Y.Z, its soname and namelink,
#                          libkts_read.a, libkts_io_c.so.X.Y.Z (C interface),
#                          libkts_io_fortran.a (Fortran module, when built)
#   lib/cmake/kts_io/      kts_ioConfig.cmake, kts_ioConfigVersion.cmake,
#                          kts_io-targets.cmake, kts_io-kts_read-targets.cmake
#   lib/pkgconfig/         kts_io.pc, kts_read.pc, kts_io_c.pc
#   bin/                   kts
#   share/man/man1/        kts.1 (made from the tool's help)
#   share/bash-completion/completions/
#                          kts
#   share/kts_io/dotnet/   KtsIo.cs, KtsIo.csproj, tests/Roundtrip.cs (the
#                          .NET binding over kts_io_c, as source)
#   lib/python3.X/...      the Python package kts_io (where the Python the
#                          build found looks for packages under the prefix,
#                          or KTS_IO_PYTHON_INSTALL_DIR)
#
# Install components: runtime (the shared library), development (headers,
# namelink, static reader, package files), tool (kts), python (kts_io).

# As a subproject (add_subdirectory) kts_io installs nothing unless asked: a
# parent that ships a program linked to the shared kts_io turns this on.
option(KTS_IO_INSTALL "Generate the install rules and the CPack set-up of kts_io"
       ${KTS_IO_MASTER_PROJECT})
if(NOT KTS_IO_INSTALL)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Where the CMake package files and the .pc files go, below the prefix; a
# packager may set either on the command line.
if(NOT DEFINED KTS_IO_INSTALL_CMAKEDIR)
  set(KTS_IO_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/kts_io")
endif()
if(NOT DEFINED KTS_IO_INSTALL_PKGCONFIGDIR)
  set(KTS_IO_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()

set(_kts_io_gen "${PROJECT_BINARY_DIR}/kts_io-package")

# Installs a library target (or several) with its export set EXPORT_SET:
# shared libraries and DLLs in the runtime component, the namelink, static
# archives and import libraries and the package file in development.
function(kts_io_install_library export_set)
  install(TARGETS ${ARGN}
    EXPORT ${export_set}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
            NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(EXPORT ${export_set}
    NAMESPACE kts_io::
    DESTINATION ${KTS_IO_INSTALL_CMAKEDIR}
    COMPONENT development)
endfunction()

# --- Writer module and the qsutl stand-in ------------------------------------
install(FILES
  ${PROJECT_SOURCE_DIR}/include/kts_io/Writer.h
  ${PROJECT_SOURCE_DIR}/include/kts_io/export.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kts_io
  COMPONENT development)
# qsutl's install interface is include/qsutl: hosts include "qsString.h".
install(FILES
  ${PROJECT_SOURCE_DIR}/qsutl/qsString.h
  ${PROJECT_SOURCE_DIR}/qsutl/qsMatrix.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qsutl
  COMPONENT development)

kts_io_install_library(kts_io-targets kts_io qsutl)

# --- Reader ------------------------------------------------------------------
set(KTS_IO_PACKAGE_COMPONENTS "")
if(TARGET kts_read)
  list(APPEND KTS_IO_PACKAGE_COMPONENTS kts_read)
  install(FILES ${PROJECT_SOURCE_DIR}/include/kts_io/Reader.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kts_io
    COMPONENT development)
  kts_io_install_library(kts_io-kts_read-targets kts_read)
endif()

# --- C interface and Fortran module -----------------------------------------
# Components c (kts_io::c) and fortran (kts_io::fortran, which needs c).
if(TARGET kts_io_c)
  list(APPEND KTS_IO_PACKAGE_COMPONENTS c)
  # WriterOverC.h: the Writer class over the C interface, for C++ hosts of
  # any compiler.
  install(FILES ${PROJECT_SOURCE_DIR}/include/kts_io/kts_io.h
    ${PROJECT_SOURCE_DIR}/include/kts_io/WriterOverC.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kts_io
    COMPONENT development)
  if(UNIX AND NOT APPLE)
    # libkts_io_c finds libkts_io beside it, for the linker and the loader.
    set_property(TARGET kts_io_c APPEND PROPERTY INSTALL_RPATH "$ORIGIN")
  endif()
  kts_io_install_library(kts_io-c-targets kts_io_c)
endif()
if(TARGET kts_io_fortran)
  list(APPEND KTS_IO_PACKAGE_COMPONENTS fortran)
  kts_io_install_library(kts_io-fortran-targets kts_io_fortran)
  get_target_property(_kts_io_mod_dir kts_io_fortran Fortran_MODULE_DIRECTORY)
  install(FILES ${_kts_io_mod_dir}/kts_io.mod
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kts_io/fortran
    COMPONENT development)
endif()

# The .NET binding's source, its project file and the round-trip program:
# hosts build them with the .NET SDK or Mono against kts_io_c.
if(TARGET kts_io_c AND KTS_IO_DOTNET_SOURCES)
  list(GET KTS_IO_DOTNET_SOURCES 0 1 _kts_io_dotnet_binding)
  install(FILES ${_kts_io_dotnet_binding} DESTINATION ${CMAKE_INSTALL_DATADIR}/kts_io/dotnet
          COMPONENT development)
  list(GET KTS_IO_DOTNET_SOURCES 2 _kts_io_dotnet_example)
  install(FILES ${_kts_io_dotnet_example} DESTINATION ${CMAKE_INSTALL_DATADIR}/kts_io/dotnet/tests
          COMPONENT development)
endif()

if(WIN32)
  # The MSVC-style import libraries beside MinGW's .dll.a files, the C host
  # of the tests as an example program, and the package's README.
  get_property(_kts_io_msvc_libs GLOBAL PROPERTY KTS_IO_MSVC_IMPORT_LIBRARIES)
  if(_kts_io_msvc_libs)
    install(FILES ${_kts_io_msvc_libs} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  endif()
  if(TARGET c_host)
    install(TARGETS c_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/windows-package.md DESTINATION . RENAME README.md
    COMPONENT tool)
endif()

# --- Tool --------------------------------------------------------------------
if(TARGET kts)
  # The installed tool finds libkts_io next to it, wherever the tree is moved.
  if(UNIX AND NOT APPLE)
    file(RELATIVE_PATH _kts_io_bin_to_lib
         "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
    set_property(TARGET kts APPEND PROPERTY INSTALL_RPATH "$ORIGIN/${_kts_io_bin_to_lib}")
  endif()
  install(TARGETS kts RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  install(FILES ${PROJECT_SOURCE_DIR}/share/bash-completion/completions/kts
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    COMPONENT tool)
  if(KTS_MAN_PAGE)
    install(FILES ${KTS_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  endif()
  if(KTS_IO_VIEW_LICENSE)
    # The pages of `kts view` carry uPlot; its license goes with the tool.
    install(FILES ${KTS_IO_VIEW_LICENSE} DESTINATION ${CMAKE_INSTALL_DOCDIR}
            RENAME uPlot-LICENSE COMPONENT tool)
  endif()
endif()

# --- Python package ----------------------------------------------------------
if(TARGET kts_io_python)
  # Relative to the prefix (from bindings/python) unless given absolute.
  set(_kts_io_python_dir "${KTS_IO_PYTHON_INSTALL_DIR}/kts_io")
  # The installed module finds libkts_io through a path relative to itself,
  # so the tree works wherever the prefix is (a venv, the Debian package).
  foreach(_kts_io_dir IN ITEMS _kts_io_python_dir CMAKE_INSTALL_LIBDIR)
    if(IS_ABSOLUTE "${${_kts_io_dir}}")
      set(_kts_io_abs_${_kts_io_dir} "${${_kts_io_dir}}")
    else()
      set(_kts_io_abs_${_kts_io_dir} "${CMAKE_INSTALL_PREFIX}/${${_kts_io_dir}}")
    endif()
  endforeach()
  file(RELATIVE_PATH _kts_io_python_to_lib
       "${_kts_io_abs__kts_io_python_dir}" "${_kts_io_abs_CMAKE_INSTALL_LIBDIR}")
  if(UNIX AND NOT APPLE)
    set_property(TARGET kts_io_python APPEND PROPERTY INSTALL_RPATH "$ORIGIN/${_kts_io_python_to_lib}")
  endif()
  install(TARGETS kts_io_python LIBRARY DESTINATION "${_kts_io_python_dir}" COMPONENT python)
  list(TRANSFORM KTS_IO_PYTHON_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/bindings/python/kts_io/"
       OUTPUT_VARIABLE _kts_io_python_files)
  install(FILES ${_kts_io_python_files} DESTINATION "${_kts_io_python_dir}" COMPONENT python)
endif()

# --- CMake package -----------------------------------------------------------
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/kts_ioConfig.cmake.in
  ${_kts_io_gen}/kts_ioConfig.cmake
  INSTALL_DESTINATION ${KTS_IO_INSTALL_CMAKEDIR}
  NO_SET_AND_CHECK_MACRO)
# The soname carries the major version, so the package promises the same.
write_basic_package_version_file(
  ${_kts_io_gen}/kts_ioConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${_kts_io_gen}/kts_ioConfig.cmake
  ${_kts_io_gen}/kts_ioConfigVersion.cmake
  DESTINATION ${KTS_IO_INSTALL_CMAKEDIR}
  COMPONENT development)

# --- pkg-config --------------------------------------------------------------
# The prefix is taken relative to the .pc file itself, so the same file is
# right after `cmake --install --prefix DIR`, inside the Debian package, and
# in a tree moved elsewhere. Absolute install directories are used as given.
if(IS_ABSOLUTE "${KTS_IO_INSTALL_PKGCONFIGDIR}")
  set(KTS_IO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _kts_io_pc_to_prefix
       "/prefix/${KTS_IO_INSTALL_PKGCONFIGDIR}" "/prefix")
  string(REGEX REPLACE "/$" "" _kts_io_pc_to_prefix "${_kts_io_pc_to_prefix}")
  set(KTS_IO_PC_PREFIX "\${pcfiledir}/${_kts_io_pc_to_prefix}")
endif()
foreach(_kts_io_dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_kts_io_dir}}")
    set(KTS_IO_PC_${_kts_io_dir} "${CMAKE_INSTALL_${_kts_io_dir}}")
  else()
    set(KTS_IO_PC_${_kts_io_dir} "\${prefix}/${CMAKE_INSTALL_${_kts_io_dir}}")
  endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/kts_io.pc.in ${_kts_io_gen}/kts_io.pc @ONLY)
install(FILES ${_kts_io_gen}/kts_io.pc
  DESTINATION ${KTS_IO_INSTALL_PKGCONFIGDIR}
  COMPONENT development)
if(TARGET kts_io_c)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/kts_io_c.pc.in ${_kts_io_gen}/kts_io_c.pc @ONLY)
  install(FILES ${_kts_io_gen}/kts_io_c.pc
    DESTINATION ${KTS_IO_INSTALL_PKGCONFIGDIR}
    COMPONENT development)
endif()
if(TARGET kts_read)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/kts_read.pc.in ${_kts_io_gen}/kts_read.pc @ONLY)
  install(FILES ${_kts_io_gen}/kts_read.pc
    DESTINATION ${KTS_IO_INSTALL_PKGCONFIGDIR}
    COMPONENT development)
endif()

# --- Debian package, Windows ZIP ---------------------------------------------
# One package, kts-io (Debian names allow no underscore), with the library,
# the headers, the package files and the tool: `cpack -G DEB` in the build
# directory. Only for the top-level project, so that a parent project's own
# CPack set-up stays its own.
if(KTS_IO_MASTER_PROJECT)
  set(CPACK_PACKAGE_NAME "kts-io")
  set(CPACK_PACKAGE_VENDOR "kts_io developers")
  set(CPACK_PACKAGE_CONTACT "kts_io developers <kts-io@example.invalid>")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGE_DESCRIPTION
      "The kts_io shared library (class qsn::kts::Writer), its headers, the\n"
      "static reader library kts_read, CMake and pkg-config package files, and\n"
      "the kts command-line tool to dump, check and create KTS files.")
  if(TARGET kts_io_python)
    list(APPEND CPACK_PACKAGE_DESCRIPTION
         "\nThe Python package kts_io (NumPy; pandas and dask optional).")
    # The C++ library alone needs no Python: the module's needs are advice.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-numpy")
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pandas, python3-dask, python3-distributed")
  endif()
  string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
  if(WIN32)
    # A ZIP of the installed tree: bin/ (DLLs with static runtime, kts.exe),
    # lib/, include/, README.md; `cpack` or the windows workflow preset.
    set(CPACK_GENERATOR "ZIP")
    set(CPACK_PACKAGE_FILE_NAME "kts_io-${PROJECT_VERSION}-win64")
  else()
    set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
    set(CPACK_GENERATOR "DEB")
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Strips the shared library and the tool (install/strip leaves archives).
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
  # Depends computed from the linked libraries; a shlibs file for the soname
  # (and the ldconfig trigger that comes with it).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/src")
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  include(CPack)
endif()
