# Helper functions that every component fragment uses.
#
# vx_library(NAME SOURCES ... [INCLUDES dirs] [DEPS targets])
#   A component library (static; shared with VX_SHARED_LIBS); INCLUDES become
#   public include folders.
# vx_room(NAME SOURCES ... [DEPS targets])
#   One room of the application layer (modules/App, Deck, Mixing ...): an
#   object library whose folder is a public include folder. The rooms are
#   gathered into the library vx_vellmix (modules/App/app.cmake).
# vx_test(NAME SOURCES ... [DEPS targets] [TIMEOUT s] [JACKD gtest-filter])
#   A GoogleTest executable registered with ctest (each TEST one ctest case).
#   JACKD names the tests that start a private jackd ("*": all of them):
#   each takes a slot of the ctest resource `jackd` (tests/ctest-resources.json,
#   which test.sh gives ctest), as libjack registers at most 8 servers on a
#   machine and a killed server's entry stays until one of its name starts.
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
# keeps nothing in dynamic TLS.
set(VX_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1"
  "VX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

function(vx_test name)
  cmake_parse_arguments(A "" "TIMEOUT;JACKD" "SOURCES;DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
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
      PROPERTIES TIMEOUT ${A_TIMEOUT})
  endif()
  if(A_JACKD)
    gtest_discover_tests(${name}
      TEST_PREFIX "${name}."
      TEST_FILTER "${A_JACKD}"
      TEST_LIST ${name}_JACKD_TESTS
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${A_TIMEOUT} RESOURCE_GROUPS "jackd:1")
  endif()
endfunction()

function(vx_fuzzer name)
  cmake_parse_arguments(A "" "SOURCE" "DEPS" ${ARGN})
  add_executable(${name}_replay ${CMAKE_SOURCE_DIR}/fuzz/ReplayMain.cpp ${A_SOURCE})
  set_target_properties(${name}_replay PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${name}_replay PRIVATE ${A_DEPS})
  add_test(NAME fuzz_corpus.${name}
           COMMAND ${name}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_corpus.${name} PROPERTIES ENVIRONMENT "${VX_TEST_ENV}" TIMEOUT 300)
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
