# Cross-build for 64-bit Windows with MinGW-w64; the Windows programs of the
# build (tests, example hosts) run under Wine, the cross-compiling emulator.
#
#   cmake --workflow --preset windows
#
# Runtime: kts_io.dll and every executable are linked with -static, so libgcc,
# libstdc++ and (with the posix thread model) winpthread are linked in and the
# binaries need only system DLLs. Nothing has to be copied next to them, and a
# host receives kts_io.dll as one file. The DLL and its host still share the
# C runtime DLL (msvcrt), hence one heap and one environment block.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model of the compiler, where installed: GoogleTest needs
# std::mutex, which the win32 thread model of GCC 12 lacks.
set(KTS_IO_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(KTS_IO_MINGW_CC NAMES ${KTS_IO_MINGW_TRIPLE}-gcc-posix ${KTS_IO_MINGW_TRIPLE}-gcc
             REQUIRED)
find_program(KTS_IO_MINGW_CXX NAMES ${KTS_IO_MINGW_TRIPLE}-g++-posix ${KTS_IO_MINGW_TRIPLE}-g++
             REQUIRED)
set(CMAKE_C_COMPILER ${KTS_IO_MINGW_CC})
set(CMAKE_CXX_COMPILER ${KTS_IO_MINGW_CXX})
set(CMAKE_RC_COMPILER ${KTS_IO_MINGW_TRIPLE}-windres)
# The Fortran module is built when MinGW's gfortran is installed.
find_program(KTS_IO_MINGW_FC NAMES ${KTS_IO_MINGW_TRIPLE}-gfortran-posix
             ${KTS_IO_MINGW_TRIPLE}-gfortran)
if(KTS_IO_MINGW_FC)
  set(CMAKE_Fortran_COMPILER ${KTS_IO_MINGW_FC})
endif()

# Headers and libraries come from the MinGW-w64 sysroot only, programs from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KTS_IO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# wine64 is the 64-bit loader; Debian keeps it and the server in
# /usr/lib/wine, outside PATH. wine-run.sh starts the server before the
# program (see there).
set(KTS_IO_WINE_DIRS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin)
find_program(KTS_IO_WINE NAMES wine64 wine64-stable wine wine-stable PATHS ${KTS_IO_WINE_DIRS}
             DOC "Wine loader that runs the Windows programs of the build")
get_filename_component(KTS_IO_WINE_DIR "${KTS_IO_WINE}" DIRECTORY)
find_program(KTS_IO_WINESERVER NAMES wineserver64 wineserver wineserver-stable
             HINTS ${KTS_IO_WINE_DIR} PATHS ${KTS_IO_WINE_DIRS} DOC "Wine server")
if(KTS_IO_WINE AND KTS_IO_WINESERVER)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${KTS_IO_WINE} ${KTS_IO_WINESERVER})
else()
  message(WARNING "Wine not found (scripts/setup-windows.sh installs it): the Windows "
                  "programs build, but ctest cannot run them")
endif()
