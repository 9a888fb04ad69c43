# Fuzz target of the CD+G packet interpreter; its seed corpus is replayed by ctest.
vx_fuzzer(fuzz_cdg
  SOURCE ${CMAKE_SOURCE_DIR}/fuzz/fuzz_cdg.cpp
  DEPS vx_cdg)
