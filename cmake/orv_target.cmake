# Build flags live on an interface target that every project target links,
# so warnings and sanitizers apply per target and CMAKE_CXX_FLAGS stays untouched.
add_library(orv_build_flags INTERFACE)
target_compile_options(orv_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wconversion -Wno-sign-conversion
  $<$<CONFIG:Debug>:-D_GLIBCXX_ASSERTIONS>)

# GCC 12 reports impossible overlaps in inlined std::string concatenation at -O2 and above
# (GCC bug 105329); the warning is fixed in later releases.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(orv_build_flags INTERFACE -Wno-restrict)
endif()

# Release builds are what players run: hardened as Debian hardens its own packages, with
# checked buffer functions, stack canaries, a read-only relocation table bound at start and a
# position-independent executable. Debug builds keep -O0, which fortification needs not.
if(WIN32)
  # PE has no relocation table to seal, and every x64 executable is position-independent;
  # what stands for them is a relocatable image at a random high address with no code run
  # from data, which the linker marks. mingw-w64 keeps the canaries' and the checked
  # functions' runtime in GCC's libssp, which -fstack-protector-strong links.
  target_compile_options(orv_build_flags INTERFACE
    $<$<CONFIG:Release>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong>)
  target_link_options(orv_build_flags INTERFACE
    $<$<CONFIG:Release>:-fstack-protector-strong LINKER:--dynamicbase LINKER:--high-entropy-va
      LINKER:--nxcompat>)
else()
  target_compile_options(orv_build_flags INTERFACE
    $<$<CONFIG:Release>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fPIE>)
  target_link_options(orv_build_flags INTERFACE
    $<$<CONFIG:Release>:-pie LINKER:-z,relro LINKER:-z,now>)
endif()

if(ORV_WERROR)
  target_compile_options(orv_build_flags INTERFACE -Werror)
endif()

if(ORV_SANITIZE)
  target_compile_options(orv_build_flags INTERFACE
    -fsanitize=${ORV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(orv_build_flags INTERFACE -fsanitize=${ORV_SANITIZE})
endif()

if(ORV_THREAD_SAFETY)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORV_THREAD_SAFETY needs clang (clang-19)")
  endif()
  target_compile_options(orv_build_flags INTERFACE -Wthread-safety -Wthread-safety-beta)
endif()

# orv_library(NAME SOURCES... [DEPS ...]): one library per folder, sources relative to it.
function(orv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC orv_build_flags ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# orv_test(NAME SOURCES... DEPS ...): one GoogleTest binary per library. Its tests carry its
# name as a label, so `ctest -L NAME` runs one binary's tests (where only some are built, too).
function(orv_test name)
  if(NOT ORV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE orv_build_flags ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${name})
endfunction()

# orv_fuzz_target(NAME SOURCES... DEPS ...): the libFuzzer target orv_fuzz_NAME, built by the
# fuzz preset through the aggregate target orv_fuzz. scripts/fuzz.sh finds each target by its
# seed corpus corpus/NAME/ beside the sources and gives it NAME.dict when there is one.
function(orv_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(orv_fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(orv_fuzz_${name} PRIVATE orv_build_flags ${ARG_DEPS})
  target_compile_options(orv_fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(orv_fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(orv_fuzz orv_fuzz_${name})
endfunction()

# orv_man_page_test(PROGRAM): checks that PROGRAM's --help and its manual page
# packaging/linux/man/PROGRAM.1 name the same options and commands. The manual pages are the
# Linux packages', so the Windows build has none to check.
function(orv_man_page_test program)
  if(NOT ORV_BUILD_TESTS OR WIN32)
    return()
  endif()
  add_test(NAME ${program}_man_page
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-man-page.sh $<TARGET_FILE:${program}>
            ${PROJECT_SOURCE_DIR}/packaging/linux/man/${program}.1)
endfunction()
