# The path of a period between a JACK server and the mixing pass: the pass on
# libjack's thread (old), handed to a thread of ours (new), and a bridge
# process model; latency and CPU per period (bench/Mixing/JackPathBench.cpp).
vx_bench(bench_jack_path
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/JackPathBench.cpp
  DEPS vx_platform_audio PkgConfig::JACK Threads::Threads)
if(TARGET bench_jack_path)
  target_include_directories(bench_jack_path PRIVATE ${CMAKE_SOURCE_DIR}/bench)
endif()
