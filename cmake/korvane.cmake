# Shared build rules of the project's own targets.

# The sanitizer's check records hold millions of pointers: packed, the relocations of the modules
# of that tree take about 1 MB each instead of some 60 MB (only this tree needs the glibc that reads
# them). Its checks themselves are linked at a fixed address and have none (korvane_check_code).
if(KORVANE_SANITIZE AND NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" KORVANE_LINKER_PACKS_RELOCATIONS)
  if(KORVANE_LINKER_PACKS_RELOCATIONS)
    add_link_options("$<$<NOT:$<BOOL:$<TARGET_PROPERTY:KORVANE_CHECK_CODE>>>:LINKER:-z,pack-relative-relocs>")
  endif()
endif()

if(KORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KORVANE_THREAD_SANITIZE)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The sanitizer, thread and fuzz trees ship nothing. They are optimised at -O1, the level the
# sanitizers are made for: every check and assertion stays, where unoptimised code runs the tests
# several times slower and -O2 builds slower. What reads their debug information is a sanitizer's
# or a fuzzer's report: line tables are all they carry.
if(KORVANE_SANITIZE OR KORVANE_THREAD_SANITIZE OR KORVANE_FUZZ)
  add_compile_options(-O1 -g1)
endif()
# The tests labelled threads: what the ThreadSanitizer tree builds and runs.
add_custom_target(thread_checks)
if(KORVANE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
endif()

# The project's warnings on our own code; generated code opts out by not
# calling this. They are errors where KORVANE_WERROR is on (tools/build and CI
# turn it on); a user's build only shows them.
function(korvane_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow $<$<BOOL:${KORVANE_WERROR}>:-Werror>
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual>)
endfunction()

# korvane_library(name [STATIC|INTERFACE] SOURCES ... [ALONE ...] LIBS ... [INCLUDE dir])
# ALONE: those of its sources that keep names of their own another source also uses, or a type of
# their own in a class the library declares; where a library is compiled as one unit (the trees
# that ship nothing), they are compiled apart.
function(korvane_library name)
  cmake_parse_arguments(ARG "INTERFACE" "" "SOURCES;ALONE;LIBS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
    if(ARG_ALONE)
      set_source_files_properties(${ARG_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    korvane_warnings(${name})
    # The trees that ship nothing compile each library as one unit; the release tree, whose
    # libraries make the modules, keeps one unit per file.
    if(KORVANE_SANITIZE OR KORVANE_THREAD_SANITIZE OR KORVANE_FUZZ)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 0)
    endif()
    korvane_reuse_headers(${name} korvane_std_headers ${PROJECT_SOURCE_DIR}/cmake/std_headers.h)
  endif()
endfunction()

# Most of our units read much the same standard headers, the tests GoogleTest's as well and the
# benchmarks Google Benchmark's: each kind reads them precompiled by one target of its kind, built
# with the same options (a unit whose options differ fails the build rather than reading them
# again). Targets with C sources read them as before, and so does Windows: its system headers are
# not tried precompiled.
function(korvane_reuse_headers target donor header)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if(WIN32 OR sources)
    return()
  endif()
  if(target STREQUAL donor)
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  else()
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()
korvane_library(korvane_std_headers SOURCES ${PROJECT_SOURCE_DIR}/cmake/precompiled_headers.cpp)

# Code that only the build's own checks run: tests, fuzz replays and benchmarks. Each target is
# compiled as one unit, so that the test framework's headers and templates are read and
# instantiated once per executable rather than once per file; the libraries keep their full debug
# information, which is what ships. Windows keeps one unit per file: its system headers are not
# tried together here.
# They link with lld where the toolchain has it, a few times faster than the default linker over
# their libraries' debug information; the modules keep the default linker.
if(NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" KORVANE_CHECKS_LINK_WITH_LLD)
endif()
function(korvane_check_code target)
  if(WIN32)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 0
    KORVANE_CHECK_CODE ON)
  # The sanitized trees keep line tables for their reports. In the release tree a check would link
  # its libraries' full debug information, which nothing there reads (a failing case names its own
  # file and line): left out, the tree needs a third of the disk and its checks link faster.
  if(KORVANE_SANITIZE OR KORVANE_THREAD_SANITIZE OR KORVANE_FUZZ)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g0>)
    target_link_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Wl,--strip-debug>)
  endif()
  if(KORVANE_CHECKS_LINK_WITH_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
  # Every test case is a process of its own, and a sanitized one at a movable address spends most
  # of its start applying the relocations of the sanitizer's records; at a fixed address there are
  # none to apply.
  if(KORVANE_SANITIZE)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

# Linked into every test, built once.
add_library(korvane_test_environment OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_environment.cpp)
target_compile_definitions(korvane_test_environment PRIVATE KORVANE_TEST_KITS_DIR="${PROJECT_BINARY_DIR}/test-kits")
korvane_warnings(korvane_test_environment)

# A test's executable with what every test has; the first one made precompiles their headers.
function(korvane_test_executable name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  korvane_warnings(${name})
  korvane_check_code(${name})
  # What the tests check runs in the libraries, optimised as it ships; their own code, which drives
  # it and compares, is optimised lightly, which takes a quarter less to compile; sanitized, it is
  # not optimised at all, which takes two fifths less than lightly and runs the checks as fast.
  if(NOT WIN32)
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1> $<$<BOOL:${KORVANE_SANITIZE}>:-O0>)
  endif()
  if(NOT TARGET korvane_test_headers AND NOT name STREQUAL korvane_test_headers)
    korvane_test_executable(korvane_test_headers ${PROJECT_SOURCE_DIR}/cmake/precompiled_headers.cpp)
  endif()
  korvane_reuse_headers(${name} korvane_test_headers ${PROJECT_SOURCE_DIR}/cmake/test_headers.h)
endfunction()

# korvane_test(name SOURCES ... LIBS ... [LABELS ...] [LOCKS ...])
# One GoogleTest executable; every TEST in it becomes a CTest case. Cases that
# name one lock never run at the same time.
function(korvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;LOCKS" ${ARGN})
  korvane_test_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} korvane_test_environment)
  if(WIN32)
    # One case per executable, run through the emulator: listing the cases would start Wine at build time.
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    if(ARG_LOCKS)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_LOCKS}")
    endif()
    return()
  endif()
  # Empty values vanish from the forwarded list, so only given properties are passed.
  set(properties)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
    if("threads" IN_LIST ARG_LABELS)
      add_dependencies(thread_checks ${name})
    endif()
  endif()
  if(ARG_LOCKS)
    list(APPEND properties RESOURCE_LOCK "${ARG_LOCKS}")
  endif()
  set(property_args)
  if(properties)
    set(property_args PROPERTIES ${properties})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    ${property_args})
endfunction()

# A module hosts may keep pointers into after unloading it stays mapped: on Linux through the link;
# on Windows the entry pins it at run time. With INTERFACE, so does every module that links target.
function(korvane_keep_loaded target)
  set(scope PRIVATE)
  if(ARGC GREATER 1)
    set(scope ${ARGV1})
  endif()
  if(NOT WIN32)
    target_link_options(${target} ${scope} "LINKER:-z,nodelete")
  endif()
endfunction()

# A plug-in module carries its own C++ runtime, its symbols hidden: a host that has no
# libstdc++.so.6 of its own would otherwise load it with the module, and glibc gives each thread its
# copy of a loaded library's thread-local state (the exception globals, call_once's) with malloc at
# first use, ending the process when that fails. Inside the module that state is part of the
# module's static TLS block, and the exception globals are the module's own
# (module_exception_globals.cpp), reached without the loader: nothing in a module looks at
# thread-local data through __tls_get_addr (the install check). The entries stay the only exports
# (the version scripts).
# The unwinder stays the process's libgcc_s.so.1, which keeps no thread-local state: an exception a
# C++ host throws out of its callback into the module is caught at the module's boundary, where a
# second, static unwinder would end the process in the module's personality routine.
# Under a sanitizer the module keeps the shared runtime: the sanitizer's operator new and delete
# (and the test hosts' replacements, which count there) only see a module that calls the process's.
# MinGW is left as it is.
if(WIN32 OR KORVANE_SANITIZE OR KORVANE_THREAD_SANITIZE OR KORVANE_FUZZ)
  set(KORVANE_OWN_RUNTIME OFF)
else()
  set(KORVANE_OWN_RUNTIME ON)
endif()
function(korvane_own_runtime target)
  if(KORVANE_OWN_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ "LINKER:--exclude-libs,ALL")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/module_exception_globals.cpp)
  endif()
endfunction()

# A test that loads a module that carries its own C++ runtime sees what it allocates, and fails it,
# in the malloc family: the test's operator new is not the module's (realtime_counter.h,
# failing_allocations.h).
function(korvane_sees_module_allocations target)
  if(NOT WIN32)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:korvane_failing_malloc>)
    target_link_libraries(${target} PRIVATE korvane_testing)
  endif()
endfunction()

# Where what ships lies in the build tree. On Windows the modules themselves ship and are what the
# Wine checks load; on Linux the tests, benchmarks and debuggers load the build's own, so the
# shipped ones are copies.
if(WIN32)
  set(KORVANE_SHIPPED_DIR ${PROJECT_BINARY_DIR})
else()
  set(KORVANE_SHIPPED_DIR ${PROJECT_BINARY_DIR}/shipped)
endif()

# korvane_split_debug(target debug_file shipped): what ships carries no debug sections or symbol
# table; both go to debug_file beside the build, which the shipped module names in a GNU debug link.
# (A host finds the module's entry points in its export table or dynamic symbols, which stay.)
# shipped may be the module itself, which is then stripped in place.
function(korvane_split_debug target debug_file shipped)
  get_filename_component(shipped_dir ${shipped} DIRECTORY)
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
    message(STATUS "No objcopy or strip: ${target} ships with its debug information")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${shipped_dir}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${shipped}
      VERBATIM)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug_file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${shipped_dir}
    COMMAND ${CMAKE_STRIP} --strip-all -o ${shipped} $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug_file} ${shipped}
    COMMENT "debug information of $<TARGET_FILE_NAME:${target}> into ${debug_file}"
    VERBATIM)
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, in name order,
# so components can be added without touching a shared list.
function(korvane_add_subdirs parent)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${parent}
       ${CMAKE_CURRENT_SOURCE_DIR}/${parent}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${parent}/${child}/CMakeLists.txt)
      add_subdirectory(${parent}/${child})
    endif()
  endforeach()
endfunction()

# korvane_fuzz(name SOURCES ... LIBS ... [SEED_TOOL target])
# A libFuzzer entry (LLVMFuzzerTestOneInput) with its seed corpus, written at
# build time by tools/fuzz_seeds.py into <build>/fuzz/<name>/seeds (and then by
# SEED_TOOL, a program given that folder, for seeds only a build can make). In the fuzz
# tree it is the fuzzer fuzz_<name>, part of the target "fuzzers"; in the
# other trees the same entry replays the seeds as the test fuzz_seeds_<name>.
function(korvane_fuzz name)
  cmake_parse_arguments(ARG "" "SEED_TOOL" "SOURCES;LIBS" ${ARGN})
  set(seeds ${CMAKE_BINARY_DIR}/fuzz/${name}/seeds)
  set(tool_step)
  if(ARG_SEED_TOOL)
    set(tool_step COMMAND $<TARGET_FILE:${ARG_SEED_TOOL}> ${seeds})
  endif()
  add_custom_command(OUTPUT ${seeds}/.made
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${seeds}
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/fuzz_seeds.py ${name} ${seeds}
    ${tool_step}
    COMMAND ${CMAKE_COMMAND} -E touch ${seeds}/.made
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/fuzz_seeds.py ${ARG_SEED_TOOL}
    COMMENT "seeds of the ${name} fuzzer"
    VERBATIM)
  add_custom_target(fuzz_${name}_seeds DEPENDS ${seeds}/.made)
  set(target fuzz_${name})
  if(KORVANE_FUZZ)
    add_executable(${target} ${ARG_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    add_dependencies(fuzzers ${target} fuzz_${name}_seeds)
  else()
    add_executable(${target} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/engine/testing/fuzz_replay.cpp)
    add_dependencies(${target} fuzz_${name}_seeds)
    add_test(NAME fuzz_seeds_${name} COMMAND ${target} ${seeds})
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  korvane_warnings(${target})
  korvane_check_code(${target})
endfunction()
