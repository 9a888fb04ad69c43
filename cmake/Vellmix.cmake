# Helper functions that every component fragment uses.
#
# vx_library(NAME SOURCES ... [INCLUDES dirs] [DEPS targets])
#   A component library (static; shared with VX_SHARED_LIBS); INCLUDES become
#   public include folders.
# vx_room(NAME SOURCES ... [DEPS targets])
#   One room of the application layer (modules/App, Deck, Mixing ...): an
#   object library whose folder is a public include folder. The rooms are
#   gathered into the library vx_vellmix (modules/App/app.cmake).
# vx_test(NAME SOURCES ... [DEPS targets] [TIMEOUT s] [JACKD gtest-filter]
#         [COST s] [WAITS] [CPUS n])
#   A GoogleTest executable registered with ctest (each TEST one ctest case).
#   JACKD names the tests that start a private jackd ("*": all of them):
#   each takes a slot of the ctest resource `jackd` (tests/ctest-resources.json,
#   which test.sh gives ctest), as libjack registers at most 8 servers on a
#   machine and a killed server's entry stays until one of its name starts.
#   COST: about how many seconds each case takes on two busy cores; ctest
#   starts the costliest cases first (a clean tree has no timings of its own),
#   so a long case does not begin last and run on alone.
#   WAITS: the cases mostly wait (the real program played in real time on a
#   display, polled from outside): each takes one slot of the ctest resource
#   `cpu`, where every other test takes two. test.sh gives ctest two slots
#   per core and runs as many tests at once, so the CPU-bound tests still run
#   one per core while waiting ones run two per core.
#   CPUS n: each case takes n slots of `cpu` instead (at most four: a
#   two-core machine's all).
# vx_fuzzer(NAME SOURCE file [DEPS targets])
#   A libFuzzer entry point. The normal build makes NAME_replay, which feeds
#   every file of fuzz/corpus/NAME/ through the same entry point as a ctest
#   case; with VX_FUZZ=ON (clang) it also builds the real fuzzer NAME.
# vx_bench(NAME SOURCES ... [DEPS targets])
#   A Google Benchmark executable, run by hand.

function(vx_library name)
  cmake_parse_arguments(A "" "" "SOURCES;INCLUDES;DEPS" ${ARGN})
  add_library(${name} ${VX_LIBRARY_KIND} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${A_INCLUDES})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

function(vx_room name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} OBJECT ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

function(vx_subsystem name)
  add_library(${name} INTERFACE)
  foreach(component IN LISTS ARGN)
    if(TARGET ${component})
      target_link_libraries(${name} INTERFACE ${component})
    endif()
  endforeach()
endfunction()

# intercept_tls_get_addr=0: the leak checker's walk over dynamic TLS blocks
# crashes ("Tracer caught signal 11") on the garbage DTLS ranges that Mesa's
# dlopen'ed GL driver leaves, depending only on memory layout; our own code
# keeps nothing in dynamic TLS. handle_abort=1: an abort (a failed assertion
# in a library such as libjack, std::terminate) is reported with the stacks of
# the thread, as a crash is, rather than only as "Subprocess aborted".
set(VX_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0:handle_abort=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp"
  "VX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# An object library whose sources are compiled as an executable's are
# (-fPIE rather than -fPIC), so its objects and precompiled headers match the
# programs that take them.
function(vx_compile_like_executable name)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF UNITY_BUILD OFF)
  if(CMAKE_POSITION_INDEPENDENT_CODE)
    target_compile_options(${name} PRIVATE -fPIE)
  endif()
endfunction()

function(vx_test name)
  cmake_parse_arguments(A "WAITS" "TIMEOUT;JACKD;COST;CPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(NOT A_COST)
    set(A_COST 0)
  endif()
  if(A_CPUS)
    set(cpu "cpu:${A_CPUS}")
  elseif(A_WAITS)
    set(cpu "cpu:1")
  else()
    set(cpu "cpu:2")
  endif()
  add_executable(${name} ${A_SOURCES})
  # Test files keep fixtures and helpers of the same names in anonymous
  # namespaces: never batched by the unity build.
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  # In the sanitizer tree the test files themselves are built without
  # optimisation, with line tables only and with AddressSanitizer alone: they
  # are about three quarters of its compile time (UndefinedBehaviorSanitizer's
  # checks cost a third of a test file's compile), and the code they test is
  # built optimised, with both sanitizers, in its own libraries.
  if(VX_SANITIZE)
    target_compile_options(${name} PRIVATE -O0 -g1 -fno-sanitize=undefined)
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS} vx_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
  set_property(GLOBAL APPEND PROPERTY VX_TEST_TARGETS ${name})
  # The test environment goes through env(1) in front of every test command:
  # a list given to the discovered tests' ENVIRONMENT property would keep
  # only its first entry.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${VX_TEST_ENV}")
  if(NOT A_JACKD STREQUAL "*")
    set(filter "")
    if(A_JACKD)
      set(filter TEST_FILTER "-${A_JACKD}")
    endif()
    gtest_discover_tests(${name}
      TEST_PREFIX "${name}."
      ${filter}
      TEST_LIST ${name}_TESTS
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${A_TIMEOUT} COST ${A_COST} RESOURCE_GROUPS "${cpu}")
  endif()
  if(A_JACKD)
    gtest_discover_tests(${name}
      TEST_PREFIX "${name}."
      TEST_FILTER "${A_JACKD}"
      TEST_LIST ${name}_JACKD_TESTS
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${A_TIMEOUT} COST ${A_COST} RESOURCE_GROUPS "jackd:1,${cpu}")
  endif()
endfunction()

function(vx_fuzzer name)
  cmake_parse_arguments(A "" "SOURCE" "DEPS" ${ARGN})
  # The replay's main() needs only the standard library: compiled once for
  # every replay program (with the flags an executable's sources get).
  if(NOT TARGET vx_fuzz_replay_main)
    add_library(vx_fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    vx_compile_like_executable(vx_fuzz_replay_main)
  endif()
  add_executable(${name}_replay ${A_SOURCE})
  set_target_properties(${name}_replay PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${name}_replay PRIVATE vx_fuzz_replay_main ${A_DEPS})
  add_test(NAME fuzz_corpus.${name}
           COMMAND ${name}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_corpus.${name} PROPERTIES ENVIRONMENT "${VX_TEST_ENV}" TIMEOUT 300
                       RESOURCE_GROUPS "cpu:2")
  if(VX_FUZZ)
    add_executable(${name} ${A_SOURCE} ${CMAKE_SOURCE_DIR}/fuzz/FuzzerAllocatorOptions.cpp)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${A_DEPS})
  endif()
endfunction()

function(vx_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(VX_BENCH AND TARGET benchmark::benchmark)
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  endif()
endfunction()

include(GoogleTest)

# Called once after every fragment has made its tests.
# - Every test program takes GoogleTest and the standard library's common
#   headers from one precompiled header (parsing them was about half of a test
#   file's compile); a test file still includes what it uses.
# - A helper source that several test programs list (the Xvfb and JACK
#   servers, the tag helpers, ...) is compiled once, with the flags and
#   include folders of the first program that lists it, and linked into each.
#   Test programs and their ctest names stay as they are.
function(vx_finish_tests)
  get_property(tests GLOBAL PROPERTY VX_TEST_TARGETS)
  if(NOT tests)
    return()
  endif()
  # -pthread (which defines _REENTRANT) on every test file, as most already
  # have it from their libraries: a precompiled header is used only where
  # the macros it saw are defined alike.
  set(test_options -pthread)
  if(VX_SANITIZE)
    list(APPEND test_options -O0 -g1 -fno-sanitize=undefined)
  endif()
  foreach(t IN LISTS tests)
    target_compile_options(${t} PRIVATE -pthread)
  endforeach()

  if(NOT EXISTS ${CMAKE_BINARY_DIR}/vx_test_pch.cpp)
    file(WRITE ${CMAKE_BINARY_DIR}/vx_test_pch.cpp "int main() { return 0; }\n")
  endif()
  add_executable(vx_test_pch ${CMAKE_BINARY_DIR}/vx_test_pch.cpp)
  set_target_properties(vx_test_pch PROPERTIES UNITY_BUILD OFF)
  target_compile_options(vx_test_pch PRIVATE ${test_options})
  target_link_libraries(vx_test_pch PRIVATE GTest::gtest Threads::Threads)
  target_precompile_headers(vx_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdio>
    <cstdlib> <cstring> <functional> <map> <memory> <set> <string> <thread> <vector>)

  # Sources listed by more than one test program, in the order first met.
  set(shared "")
  foreach(t IN LISTS tests)
    get_target_property(sources ${t} SOURCES)
    foreach(s IN LISTS sources)
      get_filename_component(s "${s}" ABSOLUTE)
      string(MAKE_C_IDENTIFIER "${s}" key)
      if(DEFINED vx_user_${key})
        if(NOT s IN_LIST shared)
          list(APPEND shared "${s}")
        endif()
      else()
        set(vx_user_${key} ${t})
      endif()
    endforeach()
  endforeach()

  foreach(s IN LISTS shared)
    string(MAKE_C_IDENTIFIER "${s}" key)
    set(first ${vx_user_${key}})
    get_filename_component(stem "${s}" NAME_WE)
    set(lib vx_testobj_${stem})
    set(n 2)
    while(TARGET ${lib})
      set(lib vx_testobj_${stem}_${n})
      math(EXPR n "${n} + 1")
    endwhile()
    add_library(${lib} OBJECT "${s}")
    set_property(GLOBAL APPEND PROPERTY VX_TEST_OBJECT_LIBRARIES ${lib})
    vx_compile_like_executable(${lib})
    target_compile_options(${lib} PRIVATE ${test_options})
    foreach(prop INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
      get_target_property(value ${first} ${prop})
      if(value)
        set_property(TARGET ${lib} APPEND PROPERTY ${prop} ${value})
      endif()
    endforeach()
    get_target_property(libs ${first} LINK_LIBRARIES)
    target_link_libraries(${lib} PRIVATE ${libs})
    target_precompile_headers(${lib} REUSE_FROM vx_test_pch)
    foreach(t IN LISTS tests)
      get_target_property(sources ${t} SOURCES)
      set(kept "")
      set(found FALSE)
      foreach(other IN LISTS sources)
        get_filename_component(abs "${other}" ABSOLUTE)
        if(abs STREQUAL s)
          set(found TRUE)
        else()
          list(APPEND kept "${other}")
        endif()
      endforeach()
      # The objects alone: linking the object library would also put its
      # libraries (the first program's) ahead of the program's own, and a
      # program would then take GoogleTest's static library before the test
      # support library that already holds it (two copies of its flags).
      if(found)
        set_property(TARGET ${t} PROPERTY SOURCES ${kept} $<TARGET_OBJECTS:${lib}>)
      endif()
    endforeach()
  endforeach()

  foreach(t IN LISTS tests)
    target_precompile_headers(${t} REUSE_FROM vx_test_pch)
  endforeach()

  # ccache caches compiles that take a precompiled header only with this
  # sloppiness (without it every test file would be compiled anew each time).
  if(CCACHE_PROGRAM)
    set_property(TARGET vx_test_pch ${tests} PROPERTY CXX_COMPILER_LAUNCHER
                 /usr/bin/env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
    get_property(objects GLOBAL PROPERTY VX_TEST_OBJECT_LIBRARIES)
    if(objects)
      set_property(TARGET ${objects} PROPERTY CXX_COMPILER_LAUNCHER
                   /usr/bin/env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
    endif()
  endif()
endfunction()
