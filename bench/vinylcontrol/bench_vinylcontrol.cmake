vx_bench(bench_vinylcontrol SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_vinylcontrol.cpp DEPS vx_vinylcontrol)
if(TARGET bench_vinylcontrol)
  target_include_directories(bench_vinylcontrol PRIVATE ${CMAKE_SOURCE_DIR}/tests/Audio/VinylControl ${CMAKE_SOURCE_DIR}/bench)
endif()
