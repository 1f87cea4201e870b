# Windows x64 through Debian's MinGW-w64 (the POSIX-threads flavour, for std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KORVANE_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVANE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KORVANE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KORVANE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The cross-built third-party prefixes (KORVANE_DEPS, a list) come before the compiler's own root.
set(CMAKE_FIND_ROOT_PATH ${KORVANE_DEPS} /usr/${KORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# try_compile reads this file again in the same process: it must see the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANE_DEPS)
set(korvane_pc_dirs)
foreach(prefix IN LISTS KORVANE_DEPS)
  list(APPEND korvane_pc_dirs ${prefix}/lib/pkgconfig)
endforeach()
list(JOIN korvane_pc_dirs ":" korvane_pc_path)
# Never the build machine's own packages.
set(ENV{PKG_CONFIG_LIBDIR} "${korvane_pc_path}")
set(ENV{PKG_CONFIG_PATH} "")
# Everything is linked statically, so each library brings its own dependencies.
set(PKG_CONFIG_ARGN --static)

# Nothing beside the system's own DLLs: the C and C++ runtimes and winpthreads go in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# Tests and tools run through Wine when it is there (Debian keeps wine64 out of PATH).
find_program(KORVANE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_WINE})
endif()
