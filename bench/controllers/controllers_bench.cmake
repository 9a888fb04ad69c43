# One control change dispatched through a 200-object mapping.
vx_bench(bench_mapped_input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MappedInputBench.cpp
  DEPS vx_hiddevices)
if(TARGET bench_mapped_input)
  target_include_directories(bench_mapped_input PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()

# The output pass of a 150-object mapping over four slots.
vx_bench(bench_mapped_output
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MappedOutputBench.cpp
  DEPS vx_hiddevices)
if(TARGET bench_mapped_output)
  target_include_directories(bench_mapped_output PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
