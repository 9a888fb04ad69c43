vx_fuzzer(fuzz_sampleset
  SOURCE ${CMAKE_SOURCE_DIR}/fuzz/fuzz_sampleset.cpp
  DEPS vx_streaming)
