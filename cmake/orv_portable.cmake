# The Linux programs run on any distribution with glibc, GTK 4 and WebKitGTK 6.0: what they
# link beyond the libraries every such system has is linked into them. scripts/package.sh holds
# the shipped programs to that list of sonames.
#
# Linked in, on every Linux build, so that the tests run what players run:
#   ICU's common library    its soname carries the ICU release (libicuuc.so.72), and with it
#                           src/base/icu_no_data.cpp in place of the 30 MB data library;
#   libsodium               its soname differs between distributions (.so.23, .so.26);
#   Zstandard               the blob store uses its experimental functions (frame headers),
#                           which zstd promises only to programs that link it statically.
# Boost.JSON is compiled from its headers (src/base/boost_json.cpp).
#
# Left to the system: glibc, GTK 4, WebKitGTK 6.0 (which bring GLib and libsoup), libsecret and
# libcurl, whose sonames have stayed the same for many years; and OpenSSL 3's libcrypto.so.3,
# whose interface is fixed for the whole of OpenSSL 3 and which libcurl loads into the process
# anyway: a second copy linked in would only miss the system's security fixes.

# orv_link_archives(TARGET...): points each imported library target at the static archives
# beside the shared libraries it found (libfoo.so.N becomes libfoo.a in the same folder).
function(orv_link_archives)
  foreach(target IN LISTS ARGN)
    foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_DEBUG
                     INTERFACE_LINK_LIBRARIES)
      get_target_property(libraries ${target} ${property})
      if(NOT libraries)
        continue()
      endif()
      set(archives "")
      foreach(library IN LISTS libraries)
        if(library MATCHES "^(.*/lib[^/]+)\\.so(\\.[0-9]+)*$")
          set(archive "${CMAKE_MATCH_1}.a")
          if(NOT EXISTS "${archive}")
            message(FATAL_ERROR "${target}: no static library ${archive} beside ${library}")
          endif()
          set(library "${archive}")
        endif()
        list(APPEND archives "${library}")
      endforeach()
      set_property(TARGET ${target} PROPERTY ${property} "${archives}")
    endforeach()
  endforeach()
endfunction()

# The symbols of everything linked in stay inside each program. Without this the linker
# exports those a shared library also names, and the dynamic linker binds that library's calls
# to the program's copy: WebKit's ICU calls on Debian 12, whose ICU is the same release, would
# reach an ICU without data. Clang's sanitizer runtimes are static archives whose interceptors
# must be exported, so those builds keep the default.
if(NOT WIN32 AND NOT (ORV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
  target_link_options(orv_build_flags INTERFACE LINKER:--exclude-libs,ALL)
endif()

# orv_portable_program(TARGET): a program players run, with GCC's C++ runtime linked in, so that
# it does not ask the system for GCC 12's libstdc++ or a later one, and with no link to a library
# it does not call. The sanitizer builds keep the shared runtime their own runtimes expect.
function(orv_portable_program target)
  if(WIN32 OR ORV_SANITIZE)
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc LINKER:--as-needed)
endfunction()
