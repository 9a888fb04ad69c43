# Decoding speed of AudioDecoder against the command-line decoders, both as
# whole processes: vx_decode_file is our side.
vx_bench(bench_decoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecoderBench.cpp DEPS vx_decoder)
if(TARGET bench_decoder)
  add_executable(vx_decode_file ${CMAKE_CURRENT_LIST_DIR}/DecodeFile.cpp)
  target_link_libraries(vx_decode_file PRIVATE vx_decoder)
  target_include_directories(vx_decode_file PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  add_dependencies(bench_decoder vx_decode_file)
  target_include_directories(bench_decoder PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
