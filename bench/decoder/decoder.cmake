# Decoding speed of AudioDecoder against the command-line decoders.
vx_bench(bench_decoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecoderBench.cpp DEPS vx_decoder)
