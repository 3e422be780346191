# Windows x64 from Debian: mingw-w64's GCC (the posix-thread flavour: the win32 one has no
# std::mutex or std::thread), the libraries scripts/windows-deps.sh cross-builds from Debian's
# source packages, and Wine to run what is built. Used by the windows and windows-debug presets.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(ORV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORV_MINGW_TRIPLE}-windres)

# Windows 10 and later; the W forms of the Windows API (UTF-16) by default.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DUNICODE -D_UNICODE")
# One .exe with nothing beside it: GCC's, libstdc++'s and winpthreads' runtimes linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# GCC 12 at -O0 emits std::type_info::operator== out of line in our objects as well as in the
# static libstdc++, and the static link refuses the second copy.
set(CMAKE_EXE_LINKER_FLAGS_DEBUG_INIT "-Wl,--allow-multiple-definition")

# Wine runs the tests, and lists them for gtest_discover_tests while building.
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)

# The libraries: one folder each, listed by the script that built them. The folder is
# cached, so a build that configures itself again finds the same one without the variable.
if(DEFINED ENV{ORV_WINDOWS_DEPS_DIR})
  set(_orv_deps_default "$ENV{ORV_WINDOWS_DEPS_DIR}")
else()
  get_filename_component(_orv_deps_default "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps"
    ABSOLUTE)
endif()
set(ORV_WINDOWS_DEPS_DIR "${_orv_deps_default}" CACHE PATH
  "The libraries scripts/windows-deps.sh built (its ORV_WINDOWS_DEPS_DIR)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORV_WINDOWS_DEPS_DIR)
if(EXISTS "${ORV_WINDOWS_DEPS_DIR}/prefixes.cmake")
  include("${ORV_WINDOWS_DEPS_DIR}/prefixes.cmake")
elseif(NOT CMAKE_IN_TRY_COMPILE)
  message(FATAL_ERROR
    "No Windows libraries in ${ORV_WINDOWS_DEPS_DIR}: run scripts/windows-deps.sh first")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${ORV_MINGW_TRIPLE} ${ORV_WINDOWS_DEPS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The build machine's pkg-config, reading only the libraries' own .pc files.
set(_orv_pc_dirs "")
foreach(_orv_prefix IN LISTS ORV_WINDOWS_DEPS_PREFIXES)
  if(IS_DIRECTORY "${_orv_prefix}/lib/pkgconfig")
    list(APPEND _orv_pc_dirs "${_orv_prefix}/lib/pkgconfig")
  endif()
endforeach()
string(REPLACE ";" ":" _orv_pc_dirs "${_orv_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_orv_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# OpenSSL is static: CMake's module then adds the Windows libraries it calls.
set(OPENSSL_USE_STATIC_LIBS TRUE)
